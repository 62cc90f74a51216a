#include "callbook/pattern_search.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "callbook/reader.h"

namespace kelpo::callbook {

namespace {

using clock_type = std::chrono::steady_clock;

// The clock is looked at once every this many candidates, and before the
// first, so that a bound of 0 cuts at once.
constexpr uint64_t k_candidates_per_look = 512;

constexpr unsigned k_offset_bits = 4;
constexpr uint32_t k_offset_mask = (1u << k_offset_bits) - 1;
static_assert(k_longest_suggested_call <= (1u << k_offset_bits));
static_assert(k_most_suggested_calls <= (1ull << (32 - k_offset_bits)));

// The best call signs met so far, active first, then in call sign order:
// the caller offers each match once.
class best_calls {
 public:
  void offer(std::string_view call, bool active) {
    if (call.size() > k_longest_suggested_call) return;
    if (n_ == k_max_pattern_calls && !better(call, active, n_ - 1)) return;
    size_t at = n_ < k_max_pattern_calls ? n_++ : n_ - 1;
    while (at > 0 && better(call, active, at - 1)) {
      slots_[at] = slots_[at - 1];
      --at;
    }
    slot& s = slots_[at];
    std::memcpy(s.text, call.data(), call.size());
    s.length = static_cast<uint8_t>(call.size());
    s.active = active;
  }
  void take(pattern_found* out) const {
    out->calls.clear();
    for (size_t i = 0; i < n_; ++i) {
      out->calls.emplace_back(slots_[i].text, slots_[i].length);
    }
  }

 private:
  struct slot {
    char text[k_longest_suggested_call];
    uint8_t length;
    bool active;
  };
  bool better(std::string_view call, bool active, size_t i) const {
    const slot& s = slots_[i];
    if (active != s.active) return active;
    return call < std::string_view(s.text, s.length);
  }
  slot slots_[k_max_pattern_calls];
  size_t n_ = 0;
};

// Counts the clock's looks for one search.
class bound {
 public:
  explicit bound(int time_limit_ms)
      : deadline_(clock_type::now() +
                  std::chrono::milliseconds(std::max(time_limit_ms, 0))) {}
  // Whether the search must stop before candidate number `seen`.
  bool passed(uint64_t seen) {
    if (seen % k_candidates_per_look != 0) return false;
    return clock_type::now() >= deadline_;
  }

 private:
  clock_type::time_point deadline_;
};

// A call sign as the index of suggestions holds it: 1 to
// k_longest_suggested_call bytes of '!' to '~'.
bool listable(std::string_view call) {
  if (call.empty() || call.size() > k_longest_suggested_call) return false;
  for (char c : call) {
    if (c < '!' || c > '~') return false;
  }
  return true;
}

// The literal runs of a pattern and what comes before each.
struct literal_run {
  std::string_view text;
  size_t start = 0;      // in the pattern
  size_t least_at = 0;   // the least offset in a call: the '?' before it
  bool floating = false;  // a '*' comes before it: any offset from least_at
};

std::vector<literal_run> literal_runs(std::string_view p) {
  std::vector<literal_run> runs;
  size_t ones = 0;
  bool star = false;
  for (size_t i = 0; i < p.size();) {
    if (p[i] == k_any_run) {
      star = true;
      ++i;
      continue;
    }
    if (p[i] == k_any_one) {
      ++ones;
      ++i;
      continue;
    }
    size_t j = i;
    while (j < p.size() && p[j] != k_any_run && p[j] != k_any_one) ++j;
    runs.push_back(literal_run{p.substr(i, j - i), i, ones, star});
    ones += j - i;
    i = j;
  }
  return runs;
}

// The call signs shorter than the pattern's fixed part cannot match; the
// least length a match has.
size_t least_length(std::string_view p) {
  size_t n = 0;
  for (char c : p) {
    if (c != k_any_run) ++n;
  }
  return n;
}

}  // namespace

std::string normalize_pattern(std::string_view pattern) {
  pattern = trim_white_space(pattern);
  std::string p;
  p.reserve(pattern.size());
  for (char c : pattern) {
    if (c == k_any_run && !p.empty() && p.back() == k_any_run) continue;
    p += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return p;
}

std::string_view pattern_index::inner(uint32_t e) const {
  return calls_->call_sign(e >> k_offset_bits).substr(e & k_offset_mask);
}

bool pattern_index::build(std::shared_ptr<const suggestion_index> calls,
                          const std::atomic<bool>* stop, pattern_index* out) {
  *out = pattern_index();
  if (calls == nullptr) return false;
  auto stopped = [&](size_t i) {
    return (i & 0xffff) == 0 && stop != nullptr &&
           stop->load(std::memory_order_relaxed);
  };
  const uint32_t n = static_cast<uint32_t>(calls->size());
  if (stopped(0)) return false;
  pattern_index index;
  index.calls_ = std::move(calls);
  const suggestion_index& all = *index.calls_;
  // Parts that are equal keep the order of their call signs, so that a
  // range of them is searched in call sign order.
  auto by_text = [&](uint32_t x, uint32_t y) {
    const std::string_view a = index.inner(x), c = index.inner(y);
    if (a != c) return a < c;
    return x < y;
  };
  size_t total = 0;
  for (uint32_t i = 0; i < n; ++i) total += all.call_sign(i).size() - 1;
  std::vector<uint32_t> inner(total);
  // A few parts are sorted at once; many by a counting sort on their first
  // two bytes, then each bucket by the rest: most buckets of a real
  // callbook hold a few hundred parts.
  constexpr size_t k_buckets = 1u << 16;
  if (total < k_buckets) {
    size_t at = 0;
    for (uint32_t i = 0; i < n; ++i) {
      for (size_t k = 1; k < all.call_sign(i).size(); ++k) {
        inner[at++] = (i << k_offset_bits) | static_cast<uint32_t>(k);
      }
    }
    std::sort(inner.begin(), inner.end(), by_text);
  } else {
    auto bucket_of = [](std::string_view s) {
      const unsigned a = static_cast<unsigned char>(s[0]);
      const unsigned b = s.size() > 1 ? static_cast<unsigned char>(s[1]) : 0;
      return (a << 8) | b;
    };
    std::vector<uint32_t> starts(k_buckets + 1, 0);
    for (uint32_t i = 0; i < n; ++i) {
      if (stopped(i)) return false;
      const std::string_view c = all.call_sign(i);
      for (size_t k = 1; k < c.size(); ++k) ++starts[bucket_of(c.substr(k)) + 1];
    }
    for (size_t b = 0; b < k_buckets; ++b) starts[b + 1] += starts[b];
    std::vector<uint32_t> fill(starts.begin(), starts.end() - 1);
    for (uint32_t i = 0; i < n; ++i) {
      if (stopped(i)) return false;
      const std::string_view c = all.call_sign(i);
      for (size_t k = 1; k < c.size(); ++k) {
        inner[fill[bucket_of(c.substr(k))]++] =
            (i << k_offset_bits) | static_cast<uint32_t>(k);
      }
    }
    fill = {};
    for (size_t b = 0; b < k_buckets; ++b) {
      if (stopped(b)) return false;
      std::sort(inner.begin() + starts[b], inner.begin() + starts[b + 1],
                by_text);
    }
  }
  index.inner_ = std::move(inner);
  *out = std::move(index);
  return true;
}

void pattern_index::search(std::string_view p, int time_limit_ms,
                           pattern_found* out) const {
  out->count = 0;
  out->cut = false;
  out->calls.clear();
  if (calls_ == nullptr || p.empty() || pattern_too_broad(p) ||
      least_length(p) > k_longest_suggested_call) {
    return;
  }
  const suggestion_index& calls = *calls_;
  const uint32_t n = static_cast<uint32_t>(calls.size());
  // The call signs that start with `run`, and the parts that do.
  auto call_range = [&](std::string_view run) {
    auto head = [&](uint32_t i) { return calls.call_sign(i).substr(0, run.size()); };
    uint32_t lo = 0, hi = n;
    // partition_point over numbers, without a vector of them.
    uint32_t a = lo, len = hi - lo;
    while (len > 0) {
      const uint32_t half = len / 2;
      if (head(a + half) < run) {
        a += half + 1;
        len -= half + 1;
      } else {
        len = half;
      }
    }
    uint32_t b = a;
    len = hi - a;
    while (len > 0) {
      const uint32_t half = len / 2;
      if (head(b + half) == run) {
        b += half + 1;
        len -= half + 1;
      } else {
        len = half;
      }
    }
    return std::pair<uint32_t, uint32_t>(a, b);
  };
  auto inner_range = [&](std::string_view run) {
    auto head = [&](uint32_t e) { return inner(e).substr(0, run.size()); };
    const auto first = std::partition_point(
        inner_.begin(), inner_.end(), [&](uint32_t e) { return head(e) < run; });
    const auto last = std::partition_point(
        first, inner_.end(), [&](uint32_t e) { return head(e) == run; });
    return std::pair<size_t, size_t>(first - inner_.begin(),
                                     last - inner_.begin());
  };

  // The run that narrows the search most: the fewest call signs or parts
  // hold it.
  const std::vector<literal_run> runs = literal_runs(p);
  if (runs.empty()) return;
  size_t best = 0;
  uint64_t best_cost = UINT64_MAX;
  std::pair<uint32_t, uint32_t> best_calls_range{0, 0};
  std::pair<size_t, size_t> best_inner{0, 0};
  for (size_t r = 0; r < runs.size(); ++r) {
    const literal_run& run = runs[r];
    std::pair<uint32_t, uint32_t> cr{0, 0};
    std::pair<size_t, size_t> ir{0, 0};
    if (run.start == 0) {
      cr = call_range(run.text);
    } else {
      ir = inner_range(run.text);
      if (run.floating && run.least_at == 0) cr = call_range(run.text);
    }
    const uint64_t cost = (cr.second - cr.first) + (ir.second - ir.first);
    if (cost < best_cost) {
      best_cost = cost;
      best = r;
      best_calls_range = cr;
      best_inner = ir;
    }
  }
  const literal_run& run = runs[best];
  const size_t shortest = least_length(p);

  best_calls top;
  bound clock(time_limit_ms);
  uint64_t seen = 0;
  // The call signs that start with the run (in call sign order), then the
  // parts, each call sign at the first place the run may sit in it.
  for (uint32_t i = best_calls_range.first; i < best_calls_range.second; ++i) {
    if (clock.passed(seen++)) {
      out->cut = true;
      break;
    }
    const std::string_view c = calls.call_sign(i);
    if (c.size() >= shortest && pattern_matches(p, c)) {
      ++out->count;
      top.offer(c, calls.is_active(i));
    }
  }
  for (size_t e = best_inner.first; e < best_inner.second && !out->cut; ++e) {
    if (clock.passed(seen++)) {
      out->cut = true;
      break;
    }
    const uint32_t entry = inner_[e];
    const uint32_t i = entry >> k_offset_bits;
    const size_t at = entry & k_offset_mask;
    const std::string_view c = calls.call_sign(i);
    if (c.size() < shortest) continue;
    if (run.floating) {
      // A call sign that holds the run more than once is counted at the
      // first place the pattern lets it sit.
      if (at < run.least_at || c.find(run.text, run.least_at) != at) continue;
    } else if (at != run.least_at) {
      continue;
    }
    if (pattern_matches(p, c)) {
      ++out->count;
      top.offer(c, calls.is_active(i));
    }
  }
  top.take(out);
}

bool search_fixed_start(reader& r, std::string_view p, int time_limit_ms,
                        pattern_found* out, std::string* err) {
  out->count = 0;
  out->cut = false;
  out->calls.clear();
  const size_t wild = p.find_first_of("*?");
  const std::string_view start = p.substr(0, wild);
  if (start.empty()) return false;
  if (pattern_too_broad(p) || least_length(p) > k_longest_suggested_call) {
    return true;
  }
  best_calls top;
  const lookup_status s = r.scan_prefix(
      start,
      [&](std::string_view call, std::string_view status,
          std::string_view type) {
        // The call signs the index would hold, and no others: a text
        // with control bytes is never sent on to a caller's terminal.
        if (listable(call) && pattern_matches(p, call)) {
          ++out->count;
          top.offer(call, counts_as_active(status, type));
        }
        return true;
      },
      time_limit_ms, &out->cut, err);
  if (s != lookup_status::found) {
    out->count = 0;
    out->cut = false;
    return true;
  }
  top.take(out);
  return true;
}

size_t pattern_text(const pattern_found& found, std::span<char> out) {
  char count[24];
  const int n = std::snprintf(count, sizeof count, "%llu%s",
                              static_cast<unsigned long long>(found.count),
                              found.cut ? "+" : "");
  size_t len = 0;
  if (n > 0 && static_cast<size_t>(n) + 1 <= out.size()) {
    std::memcpy(out.data(), count, static_cast<size_t>(n));
    len = static_cast<size_t>(n);
    for (const std::string& c : found.calls) {
      if (len + 1 + c.size() + 1 > out.size()) break;  // room for the end mark
      out[len++] = ' ';
      std::memcpy(out.data() + len, c.data(), c.size());
      len += c.size();
    }
  }
  out[len] = '\0';
  return len + 1;
}

size_t pattern_answer(const pattern_index* index, reader& r,
                      std::string_view key, int time_limit_ms,
                      std::span<char> out) {
  const std::string p = normalize_pattern(key);
  out[0] = '\0';
  if (p.empty() || pattern_too_broad(p)) return 1;
  pattern_found found;
  // Without the callbook there is nothing to tell; an index of another
  // file (the callbook replaced, its index not built yet) would tell the
  // call signs of that file.
  if (index != nullptr && index->ready() && r.refresh() && r.available() &&
      index->is_of(r)) {
    index->search(p, time_limit_ms, &found);
  } else {
    std::string err;
    if (!search_fixed_start(r, p, time_limit_ms, &found, &err)) return 1;
    if (!r.available()) return 1;
  }
  return pattern_text(found, out);
}

}  // namespace kelpo::callbook
