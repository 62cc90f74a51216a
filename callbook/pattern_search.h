// Searching the callbook for the call signs that match a pattern (see
// call_pattern.h). Shared by kelpo-service and kelpo-http.
//
// Two ways, and never a scan of the whole table:
// - with a pattern_index, built from the call signs the index of
//   suggestions holds: a literal run of the pattern is looked up in the
//   sorted call signs (a run at the start) or in the sorted inner parts of
//   every call sign (any other run), and only the call signs that hold it
//   are matched against the whole pattern. The run with the fewest such
//   call signs is the one used.
// - without one (it is being built, or the callbook is too big to index),
//   a pattern with a fixed start is a range scan of the callbook's primary
//   key in SQLite; any other pattern cannot be answered.
// Either is bounded in time: past the bound the answer holds what was found
// so far and says it was cut short.
//
// The pattern_index keeps the suggestion index it was built from alive and
// is read-only once built, so threads may share one.
#ifndef KELPO_CALLBOOK_PATTERN_SEARCH_H_
#define KELPO_CALLBOOK_PATTERN_SEARCH_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "callbook/call_pattern.h"
#include "callbook/suggestions.h"

namespace kelpo::callbook {

class reader;

// The bound of one search. A pattern shares its thread with other callers'
// queries, so it is kept well below the bound of a query; a search cut by
// it still answers the best of what it found.
inline constexpr int k_pattern_time_limit_ms = 100;

// The pattern as it is searched: white space trimmed at both ends, a-z
// upper-cased, runs of '*' made one. A pattern whose characters other than
// '*' outnumber those of the longest call sign indexed matches nothing.
std::string normalize_pattern(std::string_view pattern);

// What a search found: how many call signs match (all of them, unless the
// search was cut short), and the best of them, active licenses first, then
// in call sign order, at most k_max_pattern_calls.
struct pattern_found {
  uint64_t count = 0;
  bool cut = false;  // the time bound stopped the search: count is a floor
  std::vector<std::string> calls;
};

class pattern_index {
 public:
  pattern_index() = default;  // searches nothing
  pattern_index(const pattern_index&) = delete;
  pattern_index& operator=(const pattern_index&) = delete;
  pattern_index(pattern_index&&) = default;
  pattern_index& operator=(pattern_index&&) = default;

  // Builds the index over the call signs of `calls` (which it keeps).
  // false, and an empty index, when *stop (if given) turns true first.
  static bool build(std::shared_ptr<const suggestion_index> calls,
                    const std::atomic<bool>* stop, pattern_index* out);

  // Searches for the normalised `pattern` (normalize_pattern), for at most
  // `time_limit_ms` (0: cut at the first look at the clock). A pattern too
  // broad (pattern_too_broad) or empty finds nothing.
  void search(std::string_view pattern, int time_limit_ms,
              pattern_found* out) const;

  bool ready() const { return calls_ != nullptr; }
  // Whether its call signs are those of the file `r` reads
  // (suggestion_index::is_of).
  bool is_of(const reader& r) const { return ready() && calls_->is_of(r); }
  // Bytes the index holds beyond its suggestion index.
  size_t memory_bytes() const { return inner_.capacity() * sizeof(uint32_t); }

 private:
  std::string_view inner(uint32_t e) const;

  std::shared_ptr<const suggestion_index> calls_;
  // Every inner part of every call sign: (call number << 4) | offset, for
  // offsets 1 to the call's length - 1, sorted by the text from the offset
  // on. The parts at offset 0 are the call signs themselves, already sorted.
  std::vector<uint32_t> inner_;
};

// Searches the callbook through `r` by a range scan of its primary key: the
// call signs that start with the pattern's fixed start and match the whole
// pattern, of those the index of suggestions would hold (1 to
// k_longest_suggested_call bytes of '!' to '~'). false (nothing searched) when the pattern has no fixed start;
// otherwise true, with *status the reader's (found when the callbook could
// be read, also when the bound cut it) and *err naming the file when not.
bool search_fixed_start(reader& r, std::string_view pattern,
                        int time_limit_ms, pattern_found* out,
                        std::string* err);

// The service's answer to a pattern (AX 5): the count of the matches as
// decimal digits, '+' after it when the search was cut short, then the
// call signs found, each after one blank, as many whole ones as fit `out`,
// and the end mark. `index` may be null, not ready, or of another file than
// the one `r` reads (a callbook since replaced): then the callbook is
// searched by its primary key, as without an index. The empty text (only
// the end mark) when nothing could be searched: the pattern is empty or
// too broad, the callbook is not available, or it has no fixed
// start and there is no index. Returns the length including the end mark;
// `out` must hold at least one byte.
size_t pattern_answer(const pattern_index* index, reader& r,
                      std::string_view key, int time_limit_ms,
                      std::span<char> out);

// The answer text for `found` into `out`, as pattern_answer writes it.
size_t pattern_text(const pattern_found& found, std::span<char> out);

}  // namespace kelpo::callbook

#endif  // KELPO_CALLBOOK_PATTERN_SEARCH_H_
