#include "callbook/suggestions.h"

#include <algorithm>
#include <numeric>

#include "callbook/reader.h"

namespace kelpo::callbook {

namespace {

// The hash of `s` with the character at `skip` left out (none when `skip`
// is past the end): FNV-1a over the bytes, then mixed, so that the low bits
// that pick a bucket depend on every byte.
uint64_t hash_without(std::string_view s, size_t skip) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < s.size(); ++i) {
    if (i == skip) continue;
    h ^= static_cast<unsigned char>(s[i]);
    h *= 1099511628211ull;
  }
  h ^= h >> 29;
  h *= 0xbf58476d1ce4e5b9ull;
  h ^= h >> 32;
  return h;
}

// Calls `fn(hash)` for `s` itself and for each distinct string that leaves
// one character of it out. Deleting either of two equal neighbours gives
// the same string, so only the first of a run is deleted.
template <typename F>
void for_each_neighbour(std::string_view s, F fn) {
  fn(hash_without(s, s.size()));
  for (size_t i = 0; i < s.size(); ++i) {
    if (i > 0 && s[i] == s[i - 1]) continue;
    fn(hash_without(s, i));
  }
}

bool indexable(std::string_view call) {
  if (call.empty() || call.size() > k_longest_suggested_call) return false;
  for (char c : call) {
    if (c < '!' || c > '~') return false;
  }
  return true;
}

// A key longer than any indexed call by one may still be one deletion from
// one of them.
constexpr size_t k_longest_key = k_longest_suggested_call + 1;

// The key as the reader takes it: trimmed; with '/', its longest part
// between slashes, the leftmost among equals; a-z upper-cased into `buf`.
// Empty when it is empty or too long to be near any indexed call.
std::string_view normalised_key(std::string_view key,
                                char (&buf)[k_longest_key]) {
  key = trim_white_space(key);
  if (key.find('/') != std::string_view::npos) {
    std::string_view longest;
    std::string_view rest = key;
    while (true) {
      const size_t slash = rest.find('/');
      const std::string_view part = trim_white_space(rest.substr(0, slash));
      if (part.size() > longest.size()) longest = part;
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
    key = longest;
  }
  if (key.empty() || key.size() > k_longest_key) return {};
  for (size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    buf[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return std::string_view(buf, key.size());
}

}  // namespace

bool within_one_edit(std::string_view a, std::string_view b) {
  if (a.size() < b.size()) std::swap(a, b);
  if (a.size() - b.size() > 1) return false;
  size_t i = 0;
  while (i < b.size() && a[i] == b[i]) ++i;
  if (a.size() != b.size()) return a.substr(i + 1) == b.substr(i);
  if (i == a.size()) return false;  // equal
  if (a.substr(i + 1) == b.substr(i + 1)) return true;
  return i + 1 < a.size() && a[i] == b[i + 1] && a[i + 1] == b[i] &&
         a.substr(i + 2) == b.substr(i + 2);
}

bool counts_as_active(std::string_view status, std::string_view type) {
  status = trim_white_space(status);
  if (status.empty()) {
    type = trim_white_space(type);
    return type.empty() || (type[0] != 'X' && type[0] != 'D');
  }
  constexpr std::string_view k_active = "active";
  if (status.size() != k_active.size()) return false;
  for (size_t i = 0; i < k_active.size(); ++i) {
    char c = status[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != k_active[i]) return false;
  }
  return true;
}

void suggestion_index::add(std::string_view call, bool active) {
  if (!indexable(call) || too_many_) return;
  if (active_.size() >= k_most_suggested_calls) {
    too_many_ = true;
    return;
  }
  if (offsets_.empty()) offsets_.push_back(0);
  arena_.append(call);
  offsets_.push_back(static_cast<uint32_t>(arena_.size()));
  active_.push_back(active ? 1 : 0);
}

bool suggestion_index::finish(const std::atomic<bool>* stop) {
  // Looked at every 65,536 call signs of a pass.
  auto stopped = [&](uint32_t i) {
    if ((i & 0xffff) != 0 || stop == nullptr ||
        !stop->load(std::memory_order_relaxed)) {
      return false;
    }
    *this = suggestion_index();
    return true;
  };
  if (too_many_) {
    *this = suggestion_index();
    too_many_ = true;
    return false;
  }
  const uint32_t n = static_cast<uint32_t>(active_.size());
  // Call sign order: a stable sort keeps the first of equal call signs
  // first, and only that one is kept. The callbook hands its rows over in
  // the order of its primary key, which is this order, and then there is
  // nothing to sort.
  std::vector<uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  bool in_order = true;
  for (uint32_t i = 1; i < n && in_order; ++i) {
    if (stopped(i)) return false;
    in_order = !(call(i) < call(i - 1));
  }
  if (!in_order) {
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      return call(a) < call(b);
    });
  }
  std::string arena;
  arena.reserve(arena_.size());
  std::vector<uint32_t> offsets = {0};
  offsets.reserve(n + 1);
  std::vector<uint8_t> active;
  active.reserve(n);
  for (uint32_t i : order) {
    if (stopped(i)) return false;
    const std::string_view c = call(i);
    if (active.size() > 0 &&
        std::string_view(arena).substr(offsets[offsets.size() - 2]) == c) {
      continue;
    }
    arena.append(c);
    offsets.push_back(static_cast<uint32_t>(arena.size()));
    active.push_back(active_[i]);
  }
  order = {};
  arena_ = std::move(arena);
  offsets_ = std::move(offsets);
  active_ = std::move(active);

  // Counting sort of the neighbourhoods into their buckets: about four
  // call signs a bucket keeps the table small and a probe short.
  const uint32_t calls = static_cast<uint32_t>(active_.size());
  uint64_t total = 0;
  for (uint32_t i = 0; i < calls; ++i) {
    if (stopped(i)) return false;
    for_each_neighbour(call(i), [&](uint64_t) { ++total; });
  }
  uint64_t buckets = 1;
  while (buckets * 4 < total) buckets *= 2;
  bucket_mask_ = buckets - 1;
  starts_.assign(buckets + 1, 0);
  for (uint32_t i = 0; i < calls; ++i) {
    if (stopped(i)) return false;
    for_each_neighbour(call(i), [&](uint64_t h) { ++starts_[h & bucket_mask_]; });
  }
  // starts_[b] becomes the end of bucket b; filling backwards leaves it at
  // the bucket's start.
  std::partial_sum(starts_.begin(), starts_.end() - 1, starts_.begin());
  starts_[buckets] = static_cast<uint32_t>(total);
  entries_.assign(total, 0);
  for (uint32_t i = 0; i < calls; ++i) {
    if (stopped(i)) return false;
    for_each_neighbour(call(i), [&](uint64_t h) {
      entries_[--starts_[h & bucket_mask_]] = i;
    });
  }
  return true;
}

size_t suggestion_index::best(std::string_view q,
                              uint32_t (&top)[k_max_suggestions]) const {
  size_t found = 0;
  if (entries_.empty() || q.empty()) return 0;
  // Active first, then call sign order, which is the order of the numbers.
  auto better = [&](uint32_t a, uint32_t b) {
    if (active_[a] != active_[b]) return active_[a] > active_[b];
    return a < b;
  };
  for_each_neighbour(q, [&](uint64_t h) {
    const uint64_t b = h & bucket_mask_;
    for (uint32_t e = starts_[b]; e < starts_[b + 1]; ++e) {
      const uint32_t i = entries_[e];
      if (found == k_max_suggestions && !better(i, top[found - 1])) continue;
      if (std::find(top, top + found, i) != top + found) continue;
      if (!within_one_edit(q, call(i))) continue;
      // Insert in order, dropping the last when full.
      size_t at = found < k_max_suggestions ? found++ : found - 1;
      while (at > 0 && better(i, top[at - 1])) {
        top[at] = top[at - 1];
        --at;
      }
      top[at] = i;
    }
  });
  return found;
}

void suggestion_index::suggest(std::string_view key,
                               std::vector<std::string_view>* out) const {
  out->clear();
  char buf[k_longest_key];
  uint32_t top[k_max_suggestions];
  const size_t n = best(normalised_key(key, buf), top);
  for (size_t i = 0; i < n; ++i) out->push_back(call(top[i]));
}

size_t suggestion_index::suggestion_text(std::string_view key,
                                         std::span<char> out) const {
  char buf[k_longest_key];
  uint32_t top[k_max_suggestions];
  const size_t n = best(normalised_key(key, buf), top);
  size_t len = 0;
  for (size_t i = 0; i < n; ++i) {
    const std::string_view c = call(top[i]);
    const size_t need = (len > 0 ? 1 : 0) + c.size();
    if (len + need + 1 > out.size()) break;  // room for the end mark
    if (len > 0) out[len++] = ' ';
    std::copy(c.begin(), c.end(), out.begin() + static_cast<ptrdiff_t>(len));
    len += c.size();
  }
  out[len] = '\0';
  return len + 1;
}

size_t suggestion_index::memory_bytes() const {
  return arena_.capacity() + offsets_.capacity() * sizeof(uint32_t) +
         active_.capacity() + starts_.capacity() * sizeof(uint32_t) +
         entries_.capacity() * sizeof(uint32_t);
}

bool suggestion_index::is_of(const reader& r) const {
  if (!has_file_) return true;
  reader::file_id now;
  return r.current_file(&now) && now == file_;
}

bool suggestion_index::build(reader& r, int time_limit_ms,
                             const std::atomic<bool>* stop,
                             suggestion_index* out, std::string* err) {
  suggestion_index index;
  bool stopped = false;
  const lookup_status s = r.scan_calls(
      [&](std::string_view call, std::string_view status,
          std::string_view type) {
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
          stopped = true;
          return false;
        }
        index.add(call, counts_as_active(status, type));
        return !index.too_many_;
      },
      time_limit_ms, err);
  if (s != lookup_status::found) return false;
  // The scan read the file the reader opened at its start.
  index.has_file_ = r.current_file(&index.file_);
  if (!stopped && !index.finish(stop)) {
    stopped = stop != nullptr && stop->load();
    if (!stopped) {
      *err = r.path() + ": more than " +
             std::to_string(k_most_suggested_calls) +
             " call signs; too many to index for suggestions";
      return false;
    }
  }
  if (stopped) {
    *err = r.path() + ": the index of call signs was not finished";
    return false;
  }
  *out = std::move(index);
  return true;
}

}  // namespace kelpo::callbook
