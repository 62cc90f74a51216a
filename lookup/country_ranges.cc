#include "lookup/country_ranges.h"

#include <cstring>

#include "config/text_helpers.h"
#include "config/run_context.h"
#include "host/text_file.h"
#include "lookup/range_line.h"

namespace kelpo {

namespace {

void append_name(char* dst, size_t cap, const char* line, size_t len,
                 size_t max_text) {
  size_t n = len - k_range_text_column;
  append_bytes(dst, cap, line + k_range_text_column,
               n < max_text ? n : max_text);
}

// The search read piece by piece from where the file stands: a piece of
// k_country_piece characters is a line even where it splits one.
bool search_pieces(text_file* file, const char* key, char* dst, size_t cap,
                   size_t max_text, bool* ended) {
  char line[k_country_piece + 1];
  while (read_piece(file, line, k_country_piece)) {
    *ended = strchr(line, '\n') != nullptr;
    cut_at_newlines(line);
    size_t len = strlen(line);
    switch (judge_range_line(line, len, key)) {
      case range_verdict::ends_search:
        return false;
      case range_verdict::outside:
        continue;
      case range_verdict::holds:
        append_name(dst, cap, line, len, max_text);
        return true;
    }
  }
  return false;
}

enum class walk { found, not_found, left_off };

// The same search over the file's bytes, read a window at a time and walked
// a line at a time where the pieces would be whole lines: CR LF ends a line
// as LF does, and a 1A byte ends the text. A line longer than a piece is
// left to the piece reader, from *resume. The search ends at its line, so a
// file is read only as far as that (a zones file is sorted for it).
walk search_windows(text_file* file, const char* key, char* dst, size_t cap,
                    size_t max_text, bool* ended, int64_t* resume) {
  int64_t at = 0;  // the file offset of the next line
  for (;;) {
    const unsigned char* bytes;
    size_t n;
    bool to_end;
    if (!text_window(file, at, &bytes, &n, &to_end)) return walk::not_found;
    const void* mark = memchr(bytes, 0x1a, n);
    const size_t end =
        mark ? static_cast<size_t>(static_cast<const unsigned char*>(mark) - bytes) : n;
    const bool text_ends = to_end || mark != nullptr;
    // Without a zero byte in the text, every line's text is the whole line.
    const bool zeros = memchr(bytes, 0, end) != nullptr;
    size_t pos = 0;
    while (pos < end) {
      const char* line = reinterpret_cast<const char*>(bytes + pos);
      const void* nl = memchr(line, '\n', end - pos);
      const size_t raw =
          nl ? static_cast<size_t>(static_cast<const char*>(nl) - line) : end - pos;
      size_t chars = raw;
      if (nl && chars > 0 && line[chars - 1] == '\r') --chars;
      if (chars + (nl ? 1 : 0) > k_country_piece) {
        *resume = at + static_cast<int64_t>(pos);
        return walk::left_off;
      }
      // A line that runs on past the window is read again from its start.
      if (!nl && !text_ends) break;
      // A zero byte ends the line's text, as it ends a piece's.
      const size_t len = zeros ? strnlen(line, chars) : chars;
      switch (judge_range_line(line, len, key)) {
        case range_verdict::ends_search:
          return walk::not_found;
        case range_verdict::outside:
          break;
        case range_verdict::holds:
          append_name(dst, cap, line, len, max_text);
          *ended = nl != nullptr;
          return walk::found;
      }
      pos += raw + (nl ? 1 : 0);
    }
    if (text_ends && pos >= end) return walk::not_found;
    at += static_cast<int64_t>(pos);
  }
}

}  // namespace

bool search_range_file(text_file* file, const char* key, char* dst,
                       size_t cap, size_t max_text, bool* ended) {
  bool line_ended = false;
  // Walking the file's bytes costs a tenth of reading it piece by piece.
  int64_t resume = 0;
  bool found;
  walk w = search_windows(file, key, dst, cap, max_text, &line_ended, &resume);
  if (w == walk::left_off) {
    seek_text(file, resume);
    found = search_pieces(file, key, dst, cap, max_text, &line_ended);
  } else {
    found = w == walk::found;
  }
  if (ended != nullptr) *ended = found && line_ended;
  return found;
}

bool find_country(const char* key, char* dst, size_t cap, file_error* err) {
  char path[k_path_capacity + sizeof k_country_file_name];
  text_file* file = transient_text_file();
  if (!join_path(path, sizeof path, g_run.config.cdrom_path, "",
                 k_country_file_name) ||
      !open_text(file, path)) {
    return file_failed(err, board_file::countrys, file_failure::cannot_open,
                       path);
  }
  bool found = search_range_file(file, key, dst, cap, k_country_name_length,
                                 nullptr);
  close_text(file);
  return found;
}

}  // namespace kelpo
