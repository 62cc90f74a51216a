// The malformed lines of one input file: how many were skipped, and the
// first few with their line numbers and reasons, for the import's report.
#ifndef KELPO_CALLBOOK_LINE_PROBLEMS_H_
#define KELPO_CALLBOOK_LINE_PROBLEMS_H_

#include <string>
#include <string_view>
#include <vector>

namespace kelpo::callbook {

// How many problems of a file are kept with their line numbers.
inline constexpr size_t k_reported_problems = 5;

struct line_problem {
  long line = 0;  // from 1
  std::string reason;
};

// `text` from an input file as it can be shown on a terminal: bytes other
// than printable ASCII as '?'.
inline std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    out.push_back(u >= 0x20 && u < 0x7F ? c : '?');
  }
  return out;
}

struct line_problems {
  long count = 0;
  std::vector<line_problem> first;  // at most k_reported_problems

  void add(long line, std::string_view reason) {
    ++count;
    if (first.size() < k_reported_problems) {
      first.push_back({line, std::string(reason)});
    }
  }
};

}  // namespace kelpo::callbook

#endif  // KELPO_CALLBOOK_LINE_PROBLEMS_H_
