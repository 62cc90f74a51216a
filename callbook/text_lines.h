// Reading an import's text input line by line: lines ended by LF or CR LF,
// and fields trimmed of blanks and control bytes.
#ifndef KELPO_CALLBOOK_TEXT_LINES_H_
#define KELPO_CALLBOOK_TEXT_LINES_H_

#include <cstddef>
#include <string_view>

namespace kelpo::callbook {

// `s` without blanks and control bytes at either end.
inline std::string_view trim_blanks(std::string_view s) {
  auto blank = [](char c) {
    return c == ' ' || static_cast<unsigned char>(c) < 0x20;
  };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// The next line of `data` from *pos, without its LF and trailing CRs; false
// at the end.
inline bool take_line(std::string_view data, size_t* pos,
                      std::string_view* line) {
  if (*pos >= data.size()) return false;
  const size_t nl = data.find('\n', *pos);
  const size_t end = nl == std::string_view::npos ? data.size() : nl;
  *line = data.substr(*pos, end - *pos);
  *pos = nl == std::string_view::npos ? data.size() : nl + 1;
  while (!line->empty() && line->back() == '\r') line->remove_suffix(1);
  return true;
}

}  // namespace kelpo::callbook

#endif  // KELPO_CALLBOOK_TEXT_LINES_H_
