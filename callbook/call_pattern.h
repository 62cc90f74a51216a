// Call sign patterns, for a call half heard: '*' stands for any run of
// characters (none too) and '?' for exactly one. The rules here are shared
// by the door, which has no callbook and refuses a pattern too broad to ask
// for, and by the service and kelpo-http, which search with them; so they
// are plain inline functions on bytes.
#ifndef KELPO_CALLBOOK_CALL_PATTERN_H_
#define KELPO_CALLBOOK_CALL_PATTERN_H_

#include <cstddef>
#include <string_view>

namespace kelpo::callbook {

inline constexpr char k_any_run = '*';
inline constexpr char k_any_one = '?';
// A search answers at most this many call signs, and the count of all.
inline constexpr size_t k_max_pattern_calls = 24;
// A pattern fixing fewer letters and digits than this would match nearly
// every call sign of the callbook: it is refused, and never searched.
inline constexpr int k_least_fixed_characters = 2;

// Whether `word` is a pattern rather than a call sign: it holds '*' or '?'.
inline bool is_call_pattern(std::string_view word) {
  return word.find_first_of("*?") != std::string_view::npos;
}

// How many ASCII letters and digits `pattern` fixes.
inline int fixed_characters(std::string_view pattern) {
  int n = 0;
  for (char c : pattern) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
        (c >= '0' && c <= '9')) {
      ++n;
    }
  }
  return n;
}

inline bool pattern_too_broad(std::string_view pattern) {
  return fixed_characters(pattern) < k_least_fixed_characters;
}

// Whether `call` matches `pattern` as it stands, byte for byte (the caller
// upper-cases the pattern first). The usual greedy walk: on a mismatch,
// the last '*' takes one character more; the cost stays within the product
// of the two lengths.
inline bool pattern_matches(std::string_view pattern, std::string_view call) {
  size_t p = 0, c = 0;
  size_t star = std::string_view::npos, resume = 0;
  while (c < call.size()) {
    if (p < pattern.size() && pattern[p] == k_any_run) {
      star = p++;
      resume = c;
    } else if (p < pattern.size() &&
               (pattern[p] == k_any_one || pattern[p] == call[c])) {
      ++p;
      ++c;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      c = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == k_any_run) ++p;
  return p == pattern.size();
}

}  // namespace kelpo::callbook

#endif  // KELPO_CALLBOOK_CALL_PATTERN_H_
