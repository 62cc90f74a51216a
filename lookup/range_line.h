// A line of a range file (countrys, zones) and what it says about a key: the
// one rule of the door's search, which kelpo-board's check reads the file by
// as well.
//
//   columns 0-4   low end, blank-padded      column 5    a blank
//   columns 6-10  high end, blank-padded     column 11   a blank
//   column 12-    the line's text
//
// Each end is compared with the key over the end's own length. A line
// without blanks in columns 5 and 11 (or shorter than 12 characters) ends
// the search.
#ifndef KELPO_LOOKUP_RANGE_LINE_H_
#define KELPO_LOOKUP_RANGE_LINE_H_

#include <cstddef>

#include "config/text_helpers.h"

namespace kelpo {

inline constexpr size_t k_range_end_columns = 5;
inline constexpr size_t k_range_high_column = 6;
inline constexpr size_t k_range_text_column = 12;

// Columns `from` to `from` + 4 of a line, trimmed: where they start and how
// many characters they keep.
struct range_end {
  const char* at;
  size_t n;
};

inline range_end range_end_at(const char* line, size_t from) {
  const char* p = line + from;
  size_t n = k_range_end_columns;
  while (n > 0 && is_white(static_cast<unsigned char>(*p))) {
    ++p;
    --n;
  }
  while (n > 0 && is_white(static_cast<unsigned char>(p[n - 1]))) --n;
  return {p, n};
}

// The end compared with the key over the end's length, as text: a key that
// stops first is below it.
inline int compare_end(range_end end, const char* key) {
  for (size_t i = 0; i < end.n; ++i) {
    unsigned char x = static_cast<unsigned char>(end.at[i]);
    unsigned char y = static_cast<unsigned char>(key[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// Whether a line of `len` characters ends the search, whatever the key.
inline bool range_line_ends_search(const char* line, size_t len) {
  return len < k_range_text_column || line[5] != ' ' || line[11] != ' ';
}

enum class range_verdict { ends_search, outside, holds };

// What a line of `len` characters (none of them an end mark, no newline)
// says about `key` (a zero-ended text).
inline range_verdict judge_range_line(const char* line, size_t len,
                                      const char* key) {
  if (range_line_ends_search(line, len)) return range_verdict::ends_search;
  // An end that starts with a character other than the key's first is
  // decided by that character alone; most lines are.
  const unsigned char k = static_cast<unsigned char>(key[0]);
  const unsigned char low = static_cast<unsigned char>(line[0]);
  if (is_white(low) || low == k) {
    if (compare_end(range_end_at(line, 0), key) > 0)
      return range_verdict::outside;
  } else if (low > k) {
    return range_verdict::outside;
  }
  const unsigned char high =
      static_cast<unsigned char>(line[k_range_high_column]);
  if (is_white(high) || high == k) {
    if (compare_end(range_end_at(line, k_range_high_column), key) < 0)
      return range_verdict::outside;
  } else if (high < k) {
    return range_verdict::outside;
  }
  return range_verdict::holds;
}

}  // namespace kelpo

#endif  // KELPO_LOOKUP_RANGE_LINE_H_
