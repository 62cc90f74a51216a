// Patterns in the door: a word holding '*' (any run of characters) or '?'
// (one character) asks the service for the call signs that match, and the
// caller gets their count and the first of them in rows that fit the
// screen, worded by labels 39 to 42 of the message file. A message file
// without label 39 in its block 1 sees no change: a pattern is looked up as
// a call sign.
#ifndef KELPO_LOOKUP_SERVICE_PATTERNS_H_
#define KELPO_LOOKUP_SERVICE_PATTERNS_H_

#include <cstddef>

namespace kelpo {

// Before the count of the call signs that match: "Call signs that match:".
inline constexpr int k_pattern_count_label = 39;
// After the list when more call signs match than it shows: narrow it.
inline constexpr int k_pattern_narrow_label = 40;
// A pattern that fixes fewer than two letters or digits, refused unasked.
inline constexpr int k_pattern_broad_label = 41;
// No call sign matches.
inline constexpr int k_pattern_none_label = 42;
// The rows of call signs stay within this many columns, one short of the
// terminal's 80 so that a full row never wraps.
inline constexpr size_t k_pattern_row_width = 79;

// Whether this run takes patterns: the message file's label 39 has text
// and lies in block 1 with the other labels.
bool patterns_enabled();
// Whether the caller's `command` is a pattern: one word (no blank) holding
// '*' or '?'. The single word "?" is the help command, not a pattern.
bool is_pattern_command(const char* command);
// Upper-cases `command` in place and searches for it, appending to the
// empty text `reply` (capacity `cap`): label 41 for a pattern too broad,
// without asking the service; block 10 when the service cannot be reached
// or can search nothing; block 13 when its answer makes no sense; label 42
// when nothing matches; otherwise label 39 with the count, the call signs
// in rows, and label 40 when more match than are shown.
void search_pattern(char* command, char* reply, size_t cap);

}  // namespace kelpo

#endif  // KELPO_LOOKUP_SERVICE_PATTERNS_H_
