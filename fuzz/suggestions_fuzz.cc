// Fuzzes the index of suggestions: call signs and keys from the input, the
// index's suggestions compared with a plain scan of every call sign by the
// same rules (one edit, active first, then call sign order, at most 8), and
// the answer text checked for its form.
//
// Input: lines. Up to the first empty line, call signs, each marked active
// by a leading '+'; after it, keys.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "callbook/suggestions.h"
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

// The key as the service takes it, written plainly: blanks, tabs, CR, LF,
// VT and FF trimmed, the longest part between slashes, a-z upper-cased.
std::string plain_key(std::string_view key) {
  auto trim = [](std::string_view s) {
    auto white = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!s.empty() && white(s.front())) s.remove_prefix(1);
    while (!s.empty() && white(s.back())) s.remove_suffix(1);
    return s;
  };
  key = trim(key);
  if (key.find('/') != std::string_view::npos) {
    std::string_view longest;
    size_t start = 0;
    while (true) {
      const size_t slash = key.find('/', start);
      const std::string_view part =
          trim(key.substr(start, slash == std::string_view::npos
                                     ? std::string_view::npos
                                     : slash - start));
      if (part.size() > longest.size()) longest = part;
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
    key = longest;
  }
  std::string k(key);
  for (char& c : k) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return k;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::private_dir();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string_view> lines = fuzz::split_lines(in);
  callbook::suggestion_index index;
  std::vector<std::pair<std::string, bool>> calls;  // first of each, in order
  size_t i = 0;
  for (; i < lines.size() && !lines[i].empty(); ++i) {
    std::string_view c = lines[i];
    const bool active = c.front() == '+';
    if (active) c.remove_prefix(1);
    index.add(c, active);
    if (indexable(c) &&
        std::none_of(calls.begin(), calls.end(),
                     [&](const auto& e) { return e.first == c; })) {
      calls.emplace_back(c, active);
    }
  }
  fuzz::check(index.finish(), "a small index is built");
  fuzz::check(index.size() == calls.size(), "every indexable call, once");
  std::stable_sort(calls.begin(), calls.end(),
                   [](const auto& a, const auto& b) {
                     if (a.second != b.second) return a.second;
                     return a.first < b.first;
                   });
  std::vector<std::string_view> got;
  for (++i; i < lines.size(); ++i) {
    const std::string key = plain_key(lines[i]);
    // An empty key, like an empty query, is near nothing.
    std::vector<std::string_view> want;
    for (const auto& [c, active] : calls) {
      if (!key.empty() && want.size() < callbook::k_max_suggestions &&
          callbook::within_one_edit(key, c)) {
        want.push_back(c);
      }
    }
    index.suggest(lines[i], &got);
    fuzz::check(got == want, "the index suggests what a scan finds");
    std::array<char, 200> text;
    const size_t n = index.suggestion_text(lines[i], text);
    std::string joined;
    for (std::string_view c : want) {
      joined += (joined.empty() ? "" : " ") + std::string(c);
    }
    fuzz::check(n == joined.size() + 1 && text[n - 1] == '\0' &&
                    std::string_view(text.data(), n - 1) == joined,
                "the answer text is the suggestions, one blank between");
  }
  return 0;
}
