#include "tools/board_text.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "common/log_line.h"
#include "config/text_helpers.h"
#include "host/text_file.h"
#include "tools/board_paths.h"

namespace kelpo::tools {

namespace {

// The door's helpers work on zero-ended texts with a capacity; a value read
// from a file is at most a piece long, but a caller may hand any length.
std::string apply(std::string_view text,
                  void (*op)(char* dst, size_t cap, const char* src)) {
  std::string src(text.substr(0, text.find('\0')));
  std::vector<char> dst(src.size() + 1);
  op(dst.data(), dst.size(), src.c_str());
  return dst.data();
}

std::string apply_in_place(std::string_view text, void (*op)(char* text)) {
  std::string s(text.substr(0, text.find('\0')));
  std::vector<char> buf(s.begin(), s.end());
  buf.push_back('\0');
  op(buf.data());
  return buf.data();
}

}  // namespace

bool next_text_piece(text_file* file, size_t max, int* line, text_piece* piece,
                     size_t* length) {
  std::vector<char> buf(max + 1);
  piece_place place;
  place.next_line = *line;
  // read_piece copies a zero byte like any other, so the text the door sees
  // can end before the piece does.
  if (!read_placed_piece(file, buf.data(), max, &place)) return false;
  *length = place.length;
  piece->text = buf.data();
  piece->line = place.line;
  piece->had_zero = piece->text.size() != *length;
  piece->newline = place.newline;
  *line = place.next_line;
  return true;
}

bool read_text_pieces(const std::string& path, size_t max,
                      std::vector<text_piece>* pieces) {
  pieces->clear();
  // A text_file holds a 32 KiB buffer: keep it off the stack.
  auto holder = std::make_unique<text_file>();
  text_file* file = holder.get();
  if (!open_text(file, path.c_str())) return false;
  int line = 1;
  text_piece piece;
  size_t length;
  while (next_text_piece(file, max, &line, &piece, &length)) {
    pieces->push_back(std::move(piece));
  }
  close_text(file);
  return true;
}

bool text_lines::next(std::string_view* line) {
  if (pos >= bytes.size()) return false;
  size_t end = bytes.find('\n', pos);
  if (end == std::string_view::npos) end = bytes.size();
  *line = bytes.substr(pos, end - pos);
  pos = end + 1;
  ++number;
  return true;
}

bool read_bytes(const std::string& path, std::string* bytes, std::string* err) {
  int64_t size = 0;
  const int fd = open_binary(path.c_str(), &size);
  if (fd < 0) {
    const int e = errno;
    const std::string why = why_unreadable(path);
    *err =
        path + " " + (why.empty() ? "cannot be read: " + common::system_error(e) : why);
    return false;
  }
  bytes->clear();
  // Read to the end rather than to the size first seen: a file being
  // written may grow meanwhile.
  char chunk[65536];
  int64_t at = 0;
  for (;;) {
    const ssize_t r = ::pread(fd, chunk, sizeof chunk, static_cast<off_t>(at));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      *err = "cannot read " + path + ": " + common::system_error(errno);
      close_binary(fd);
      return false;
    }
    if (r == 0) break;
    bytes->append(chunk, static_cast<size_t>(r));
    at += r;
  }
  close_binary(fd);
  return true;
}

std::string clean_value(std::string_view text) {
  return apply(text, kelpo::clean_value);
}
std::string cut_at_comment(std::string_view text) {
  return apply(text, kelpo::cut_at_comment);
}
std::string cut_at_non_alnum(std::string_view text) {
  return apply_in_place(text, kelpo::cut_at_non_alnum);
}
std::string trim_blanks(std::string_view text) {
  return apply_in_place(text, kelpo::trim_blanks);
}
std::string cut_at_newline(std::string_view text) {
  return apply_in_place(text, kelpo::cut_at_newlines);
}
std::string upper_case(std::string_view text) {
  return apply_in_place(text, kelpo::upper_case);
}

int32_t decimal_value(std::string_view text) {
  std::string s(text.substr(0, text.find('\0')));
  return kelpo::decimal_value(s.c_str());
}

std::string config_name_from_program(std::string_view program_path) {
  std::string src(program_path.substr(0, program_path.find('\0')));
  std::vector<char> dst(src.size() + 8);
  kelpo::config_name_from_program(dst.data(), dst.size(), src.c_str());
  return dst.data();
}

int compare_prefix(std::string_view a, std::string_view b, size_t n) {
  std::string sa(a.substr(0, a.find('\0')));
  std::string sb(b.substr(0, b.find('\0')));
  return kelpo::compare_prefix(sa.c_str(), sb.c_str(), n);
}

std::string printable(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

}  // namespace kelpo::tools
