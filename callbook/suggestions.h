// Suggestions for a call sign that is not in the callbook: the call signs
// of the callbook within one edit of the key (one character changed, added
// or removed, or two neighbours swapped). An index of every call sign, built
// once per callbook file, answers a key without a scan of the callbook.
// Shared by kelpo-service and kelpo-http; the index owns its memory and is
// read-only once built, so threads may share one.
//
// How it works: every call sign is filed under itself and under each string
// it gives with one character deleted (its deletion neighbourhood), in a
// hash table of call sign numbers. Two strings within one edit share a
// member of their neighbourhoods, so a key's own neighbourhood (the key and
// its one-deletion strings, about seven probes) reaches every candidate,
// and each candidate is checked exactly.
#ifndef KELPO_CALLBOOK_SUGGESTIONS_H_
#define KELPO_CALLBOOK_SUGGESTIONS_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "callbook/reader.h"

namespace kelpo::callbook {

// At most this many call signs are suggested for one key.
inline constexpr size_t k_max_suggestions = 8;
// Call signs longer than this are not indexed, and a longer key gets no
// suggestions; real call signs have at most ten characters.
inline constexpr size_t k_longest_suggested_call = 16;
// A callbook of more call signs gets no index (its memory would be out of
// all proportion); a real one has a few million.
inline constexpr size_t k_most_suggested_calls = 16u << 20;

// Whether two texts are within one edit and not equal: one character
// changed, added or removed, or two neighbouring characters swapped.
bool within_one_edit(std::string_view a, std::string_view b);

// Whether a row counts as an active license for the order of suggestions:
// its status is "Active", or it has no status (a list of current
// certificates, a tab-separated file) and is neither replaced (type X) nor
// deceased (type D).
bool counts_as_active(std::string_view status, std::string_view type);

class suggestion_index {
 public:
  suggestion_index() = default;  // holds nothing and suggests nothing
  suggestion_index(const suggestion_index&) = delete;
  suggestion_index& operator=(const suggestion_index&) = delete;
  suggestion_index(suggestion_index&&) = default;
  suggestion_index& operator=(suggestion_index&&) = default;

  // Building by hand (tests, other sources): add() every call sign once,
  // in any order, then finish(). A call sign that is empty, longer than
  // k_longest_suggested_call or holds a byte outside '!'..'~' is left out;
  // of a call sign added twice, the first counts. false (and nothing
  // suggested) when the index would hold more than k_most_suggested_calls,
  // or when *stop (if given) turns true before it is done.
  void add(std::string_view call, bool active);
  bool finish(const std::atomic<bool>* stop = nullptr);

  // Reads the call sign, status and type of every row of the callbook
  // through `r` and builds the index from them. Stops, false with *err,
  // when the callbook is unavailable or damaged, when it takes longer than
  // `time_limit_ms`, or as soon as *stop is true (stop may be null).
  static bool build(reader& r, int time_limit_ms,
                    const std::atomic<bool>* stop, suggestion_index* out,
                    std::string* err);

  // The suggestions for `key`, taken as the reader takes a key (trimmed,
  // a-z upper-cased); a key holding '/' uses its longest part between
  // slashes (the leftmost of equals), the one the reader tries first.
  // Active licenses first, then in call sign order (bytewise); at most
  // k_max_suggestions; never the key itself. The views point into the
  // index. Allocates nothing once *out has its capacity.
  void suggest(std::string_view key, std::vector<std::string_view>* out) const;

  // The answer text of the service: the suggestions joined by one blank,
  // with its end mark; only the end mark when there are none. Whole call
  // signs only, as many as fit `out` (k_max_suggestions of the longest
  // fit 200 bytes). Returns the length including the end mark; `out` must
  // hold at least one byte.
  size_t suggestion_text(std::string_view key, std::span<char> out) const;

  // Whether the index may answer for the callbook `r` reads: built by
  // build() from the file `r` has open now, or built by hand. An index of
  // a file since replaced or changed does not: its near calls are those of
  // another callbook.
  bool is_of(const reader& r) const;

  size_t size() const { return offsets_.empty() ? 0 : offsets_.size() - 1; }
  // Call sign i, 0 to size() - 1, in call sign order once finished, and
  // whether it counts as active.
  std::string_view call_sign(uint32_t i) const { return call(i); }
  bool is_active(uint32_t i) const { return active_[i] != 0; }
  // Bytes the index holds.
  size_t memory_bytes() const;

 private:
  std::string_view call(uint32_t i) const {
    return std::string_view(arena_).substr(offsets_[i],
                                           offsets_[i + 1] - offsets_[i]);
  }
  // The numbers of the best call signs for the normalised key `q`, best
  // first, into `top`; returns how many.
  size_t best(std::string_view q, uint32_t (&top)[k_max_suggestions]) const;

  // Call signs packed, offsets_[i] to offsets_[i + 1], active_[i] for call
  // sign i: as added while building, in bytewise order once finished.
  std::string arena_;
  std::vector<uint32_t> offsets_;
  std::vector<uint8_t> active_;
  // Hash table of the neighbourhoods: bucket b holds the call sign numbers
  // entries_[starts_[b]] to entries_[starts_[b + 1]].
  std::vector<uint32_t> starts_;
  std::vector<uint32_t> entries_;
  uint64_t bucket_mask_ = 0;
  bool too_many_ = false;  // add() was offered more than the limit
  // The file build() read, when it was built from one.
  reader::file_id file_;
  bool has_file_ = false;
};

}  // namespace kelpo::callbook

#endif  // KELPO_CALLBOOK_SUGGESTIONS_H_
