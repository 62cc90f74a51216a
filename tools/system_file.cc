#include "tools/system_file.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "config/site_files.h"
#include "host/text_file.h"
#include "tools/board_paths.h"

namespace kelpo::tools {

namespace {

// Reads the pieces as read_text_pieces does, noting where each starts in
// the file, then the file's bytes up to where the door stopped reading.
bool read_pieces(text_file* file, system_file* out) {
  int line = 1;
  for (;;) {
    int64_t start = text_offset(file);
    text_piece piece;
    size_t length;
    if (!next_text_piece(file, k_system_piece, &line, &piece, &length)) break;
    out->open_end = !piece.newline && length < k_system_piece;
    out->pieces.push_back(std::move(piece));
    out->starts.push_back(static_cast<size_t>(start));
  }
  // Text mode ends at the first 1A byte, which the reader passes over with
  // the rest of its buffer: read that far and cut there.
  int64_t stop = text_offset(file);
  if (stop < 0) return false;
  out->bytes.resize(static_cast<size_t>(stop));
  if (!read_record(file->fd, 0, out->bytes.data(), out->bytes.size()))
    return false;
  out->bytes.resize(std::min(out->bytes.size(), out->bytes.find('\x1a')));
  // A file that changed while it was read has pieces the bytes lack.
  return out->starts.empty() || out->starts.back() < out->bytes.size();
}

}  // namespace

bool read_system_file(const std::string& path, system_file* file) {
  *file = system_file();
  // A text_file holds a large buffer: keep it off the stack.
  auto holder = std::make_unique<text_file>();
  if (!open_text(holder.get(), path.c_str())) return false;
  bool ok = read_pieces(holder.get(), file);
  close_text(holder.get());
  if (!ok) {
    *file = system_file();
    return false;
  }
  for (size_t i = 0; i < file->pieces.size(); ++i) {
    if (kelpo::counts_as_system_line(file->pieces[i].text.c_str()))
      file->counted.push_back(i);
  }
  return true;
}

bool door_system_file(const std::string& path, system_texts* out,
                      std::string* err) {
  file_error e;
  if (kelpo::read_system_file(path.c_str(), out, &e)) return true;
  const std::string why = why_unreadable(path);
  *err = "the system file " + path + " " +
         (why.empty() ? std::string("cannot be read") : why);
  return false;
}

const text_piece* counted_line(const system_file& file, int n) {
  if (n < 1 || n > static_cast<int>(file.counted.size())) return nullptr;
  return &file.pieces[file.counted[n - 1]];
}

namespace {

std::string line_text(const system_file& file, int n) {
  const text_piece* p = counted_line(file, n);
  return p ? p->text : std::string();
}

}  // namespace

system_texts system_file_texts(const system_file& file) {
  system_texts out;
  for (size_t n = 1; n <= file.counted.size(); ++n) {
    // A piece's text is at most k_system_piece characters.
    char line[k_system_piece + 1] = {};
    const std::string& text = file.pieces[file.counted[n - 1]].text;
    text.copy(line, k_system_piece);
    kelpo::take_system_line(static_cast<int>(n), line, &out);
  }
  return out;
}

std::string system_text_O(const system_file& file) {
  return system_file_texts(file).text_O;
}
std::string system_caller_dir(const system_file& file) {
  return system_file_texts(file).caller_file_dir;
}
std::string system_text_c(const system_file& file) {
  return cut_at_comment(line_text(file, k_system_line_c));
}
std::string system_text_V(const system_file& file) {
  return cut_at_comment(line_text(file, k_system_line_V));
}

std::string with_caller_dir(const system_file& file, const std::string& dir) {
  // Every newline the copy adds is CR LF: text mode reads it as one newline
  // even right after a lone CR, which an LF alone would take in.
  const char newline[] = "\r\n";
  // The line ends with a newline of its own, so the piece after it starts
  // where it started in the board's file, whether the line it replaces
  // ended with a newline, filled a whole piece, or ended the file.
  const std::string line = dir + newline;
  const size_t n = k_system_line_caller_dir;
  if (file.counted.size() >= n) {
    size_t i = file.counted[n - 1];
    size_t from = file.starts[i];
    size_t to =
        i + 1 < file.starts.size() ? file.starts[i + 1] : file.bytes.size();
    return file.bytes.substr(0, from) + line + file.bytes.substr(to);
  }
  std::string out = file.bytes;
  // Only an open last piece needs ending: after a full piece a newline is
  // a blank line of its own.
  if (file.open_end) out += newline;
  for (size_t c = file.counted.size(); c < n - 1; ++c) out += newline;
  return out + line;
}

}  // namespace kelpo::tools
