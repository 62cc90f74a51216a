// Fuzzes the pattern search: call signs and patterns from the input, the
// index's answer compared with a plain scan of every call sign, matched by
// a matcher of its own written the slow and obvious way (the count, active
// first, then call sign order, at most 24), and the answer text checked for
// its form.
//
// Input: lines. Up to the first empty line, call signs, each marked active
// by a leading '+'; after it, patterns.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "callbook/pattern_search.h"
#include "fuzz/fuzz_support.h"

using namespace kelpo;

namespace {

bool indexable(std::string_view c) {
  if (c.empty() || c.size() > callbook::k_longest_suggested_call) return false;
  for (char ch : c) {
    if (ch < '!' || ch > '~') return false;
  }
  return true;
}

// Whether `call` matches `p`, by the table of which heads of the pattern
// match which heads of the call: a '*' takes none of the call, or one
// character more than it took for the head before.
bool slow_match(std::string_view p, std::string_view call) {
  const size_t w = call.size() + 1;
  std::vector<char> m((p.size() + 1) * w, 0);
  m[0] = 1;
  for (size_t i = 1; i <= p.size(); ++i) {
    for (size_t j = 0; j <= call.size(); ++j) {
      char& here = m[i * w + j];
      if (p[i - 1] == '*') {
        here = m[(i - 1) * w + j] || (j > 0 && m[i * w + j - 1]);
      } else if (j > 0 && (p[i - 1] == '?' || p[i - 1] == call[j - 1])) {
        here = m[(i - 1) * w + j - 1];
      }
    }
  }
  return m[p.size() * w + call.size()] != 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::private_dir();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string_view> lines = fuzz::split_lines(in);
  auto near = std::make_shared<callbook::suggestion_index>();
  std::vector<std::pair<std::string, bool>> calls;  // first of each
  size_t i = 0;
  for (; i < lines.size() && !lines[i].empty(); ++i) {
    std::string_view c = lines[i];
    const bool active = c.front() == '+';
    if (active) c.remove_prefix(1);
    near->add(c, active);
    if (indexable(c) &&
        std::none_of(calls.begin(), calls.end(),
                     [&](const auto& e) { return e.first == c; })) {
      calls.emplace_back(c, active);
    }
  }
  fuzz::check(near->finish(), "a small index is built");
  std::stable_sort(calls.begin(), calls.end(),
                   [](const auto& a, const auto& b) {
                     if (a.second != b.second) return a.second;
                     return a.first < b.first;
                   });
  callbook::pattern_index index;
  fuzz::check(callbook::pattern_index::build(near, nullptr, &index),
              "the pattern index is built");
  callbook::pattern_found got;
  for (++i; i < lines.size(); ++i) {
    const std::string p = callbook::normalize_pattern(lines[i]);
    index.search(p, 60000, &got);
    fuzz::check(!got.cut, "a small search is never cut");
    uint64_t count = 0;
    std::vector<std::string> want;
    if (!p.empty() && !callbook::pattern_too_broad(p)) {
      for (const auto& [c, active] : calls) {
        if (!slow_match(p, c)) continue;
        ++count;
        if (want.size() < callbook::k_max_pattern_calls) want.push_back(c);
      }
    }
    for (const std::string& c : want) {
      fuzz::check(callbook::pattern_matches(p, c), "the matcher agrees");
    }
    fuzz::check(got.count == count, "the index counts what a scan counts");
    fuzz::check(got.calls == want, "the index lists what a scan lists");

    std::array<char, 200> text;
    const size_t n = callbook::pattern_text(got, text);
    fuzz::check(n >= 2 && n <= text.size() && text[n - 1] == '\0',
                "the answer has a count and its end mark");
    std::string joined = std::to_string(count);
    for (const std::string& c : want) {
      if (joined.size() + 1 + c.size() + 1 > text.size()) break;
      joined += " " + c;
    }
    fuzz::check(std::string_view(text.data(), n - 1) == joined,
                "the answer text is the count and the calls, one blank between");
  }
  return 0;
}
