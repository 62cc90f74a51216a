/*
 * Checks the pattern search against plain_scan, which tries pattern_matches on a whole list of
 * call signs. The matcher itself is therefore tested on its own, from a table of literal cases.
 * index_of turns the same list into an index, and describe turns each result into one text to
 * compare. The last test adds the scan of a real SQLite file, then asks pattern_answer with and
 * without the index. Its steps depend on their order, since it ends by removing and overwriting
 * that file.
 */
#include "callbook/pattern_search.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "callbook/reader.h"
#include "callbook/schema.h"
#include "testing/temp_dir.h"

namespace kelpo::callbook {
namespace {

using kelpo::testing::temp_dir;

TEST(call_pattern, matches) {
  struct match_case {
    const char* pattern;
    const char* call;
    bool match;
  };
  const std::vector<match_case> cases = {
      {"Q1AB*", "Q1AB", true},  // '*' stands for none too
      {"Q1AB*", "Q1ABC", true},
      {"Q1AB*", "Q1ABCD", true},
      {"Q1AB*", "Q1A", false},
      {"Q1AB*", "XQ1ABC", false},
      {"*ABC", "Q1ABC", true},
      {"*ABC", "ABC", true},
      {"*ABC", "Q1ABCD", false},
      {"*ABC", "ABABC", true},  // the first try at AB fails, the second fits
      {"Q?ABC", "Q1ABC", true},
      {"Q?ABC", "QABC", false},  // '?' is exactly one
      {"Q?ABC", "Q12ABC", false},
      {"*1A*", "Q1ABC", true},
      {"*1A*", "1A", true},
      {"*1A*", "Q1BA", false},
      {"VE3*Z", "VE3Z", true},
      {"VE3*Z", "VE3ABZ", true},
      {"VE3*Z", "VE3ZA", false},
      {"?1??", "K1AB", true},
      {"?1??", "K1ABC", false},
      {"Q*1*C", "Q1C", true},
      {"Q*1*C", "QA1BC", true},
      {"Q*1*C", "QA1BCD", false},
      {"Q1ABC", "Q1ABC", true},  // no wildcard: equality
      {"Q1ABC", "q1abc", false},  // byte for byte
      {"", "", true},
      {"", "A", false},
      {"*", "", true},
  };
  for (const match_case& c : cases) {
    // The EXPECT below does not stop the loop, so the trace is what tells which pair failed.
    SCOPED_TRACE(std::string(c.pattern) + " / " + c.call);
    EXPECT_EQ(pattern_matches(c.pattern, c.call), c.match);
  }
}

TEST(call_pattern, what_is_a_pattern_and_what_is_too_broad) {
  EXPECT_TRUE(is_call_pattern("Q1AB*"));
  EXPECT_TRUE(is_call_pattern("Q?ABC"));
  EXPECT_FALSE(is_call_pattern("Q1ABC"));
  EXPECT_FALSE(is_call_pattern("Q1ABC/P"));
  struct broad_case {
    const char* pattern;
    bool broad;
  };
  // One literal character is too broad wherever it stands, '/' included. Two are enough, even with
  // a wildcard between them as in K?A.
  for (const broad_case& c : std::vector<broad_case>{{"*", true},
                                                     {"?*", true},
                                                     {"Q*", true},
                                                     {"*/*", true},
                                                     {"?1?", true},
                                                     {"Q1*", false},
                                                     {"*1a", false},
                                                     {"K?A", false}}) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(pattern_too_broad(c.pattern), c.broad);
  }
}

TEST(pattern_search, normalize_pattern) {
  EXPECT_EQ(normalize_pattern("  q1ab**\r\n"), "Q1AB*");
  // Only neighbouring stars merge: the "**" before x becomes one, while the stars parted by '?'
  // stay.
  EXPECT_EQ(normalize_pattern("*?*?**x"), "*?*?*X");
  EXPECT_EQ(normalize_pattern("Q1" + std::string(200, '*')), "Q1*");
}

struct listed_call {
  std::string call;
  bool active;
};

// The plain answer: every call sign tried against the pattern.
pattern_found plain_scan(const std::vector<listed_call>& calls,
                         const std::string& p) {
  pattern_found f;
  std::vector<listed_call> hits;
  for (const listed_call& c : calls) {
    if (pattern_matches(p, c.call)) hits.push_back(c);
  }
  // Taken before the list is capped: count covers all the hits, calls at most k_max_pattern_calls
  // of them.
  f.count = hits.size();
  std::sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) {
    // The order best_calls keeps: active first, then by text. A different order here would fail
    // the comparisons even where the same call signs are found.
    if (a.active != b.active) return a.active;
    return a.call < b.call;
  });
  for (size_t i = 0; i < hits.size() && i < k_max_pattern_calls; ++i) {
    f.calls.push_back(hits[i].call);
  }
  return f;
}

std::shared_ptr<const suggestion_index> index_of(
    const std::vector<listed_call>& calls) {
  auto near = std::make_shared<suggestion_index>();
  for (const listed_call& c : calls) near->add(c.call, c.active);
  // EXPECT and not ASSERT: gtest's ASSERT macros return without a value, which a function
  // returning a pointer cannot do.
  EXPECT_TRUE(near->finish());
  return near;
}

// Count, cut mark and call signs in their order as one text, so a single comparison covers all
// three. A cut search shows as "37+: ..." and nothing found as "0:".
std::string describe(const pattern_found& f) {
  std::string s = std::to_string(f.count) + (f.cut ? "+" : "") + ":";
  for (const std::string& c : f.calls) s += " " + c;
  return s;
}

TEST(pattern_search, index_finds_what_a_scan_finds) {
  // Call signs of the usual shapes, some holding a run twice (Q1ABAB), in
  // no order, about half active: a few (their parts sorted at once), and
  // enough for the parts to be sorted in buckets by their first two bytes.
  for (const size_t wanted : {3000u, 30000u}) {
    SCOPED_TRACE(wanted);
    std::vector<listed_call> calls;
    std::set<std::string> seen;
    // With a fixed seed the standard's mt19937 gives the same sequence on each run, so a failure
    // can be repeated.
    std::mt19937 random(7);
    const std::string letters = "ABCQXZWK";
    while (calls.size() < wanted) {
      std::string c;
      const int before = 1 + static_cast<int>(random() % 2);
      const int after = 1 + static_cast<int>(random() % 4);
      for (int k = 0; k < before; ++k) c += letters[random() % letters.size()];
      c += static_cast<char>('0' + random() % 4);
      for (int k = 0; k < after; ++k) c += letters[random() % letters.size()];
      // A repeated call sign is dropped and drawn again; plain_scan would count it twice. Lengths
      // run from 3 to 7, so 3000 call signs give at most about 18,000 inner parts, below the
      // 65,536 where build changes to buckets. At most 256 have length 3 and the others give 3
      // parts or more, so 30,000 are well above it.
      if (seen.insert(c).second) calls.push_back({c, random() % 2 == 0});
    }
    // For *AB*, Q1ABAB has inner parts at offsets 2 and 4 that start with the run; only the first
    // place, 2, may count. ABAB1 is found among the call signs starting with AB, so its part at
    // offset 2 must be skipped.
    calls.push_back({"Q1ABAB", true});
    calls.push_back({"ABAB1", false});
    pattern_index index;
    ASSERT_TRUE(pattern_index::build(index_of(calls), nullptr, &index));
    for (const char* p :
         {"Q1AB*", "*ABC", "Q?ABC", "*1A*", "*AB*", "*B?B*", "A*B", "?1?Z",
          "*0*Q", "Q*1*C", "*1Z", "ZZ*", "*AB", "??1AB", "?Z0*", "*Q1ABAB*",
          "Q1ABAB", "*XYZ*", "AB*B", "*B1", "W?3K", "*K2W?"}) {
      SCOPED_TRACE(p);
      pattern_found got;
      // A minute, so that a slow machine does not cut the search: a '+' in the text would fail the
      // comparison.
      index.search(p, 60000, &got);
      const pattern_found want = plain_scan(calls, p);
      EXPECT_EQ(describe(got), describe(want));
    }
  }
  std::vector<listed_call> calls = {{"Q1ABC", true}, {"K2AB", false}};
  pattern_index index;
  ASSERT_TRUE(pattern_index::build(index_of(calls), nullptr, &index));
  // Too broad, empty: nothing, without a search.
  pattern_found got;
  index.search("*1*", 10000, &got);
  EXPECT_EQ(describe(got), "0:");
  index.search("", 10000, &got);
  EXPECT_EQ(describe(got), "0:");
  // No time at all: cut at once, and said so.
  index.search("*A*B", 0, &got);
  EXPECT_TRUE(got.cut);
  EXPECT_EQ(got.count, 0u);
  // An empty index finds nothing.
  pattern_index none;
  EXPECT_FALSE(none.ready());
  // `got` still has cut set from the search before, so this also shows that an index without call
  // signs resets the result.
  none.search("Q1AB*", 10000, &got);
  EXPECT_EQ(describe(got), "0:");
}

TEST(pattern_search, build_stops_when_asked) {
  std::vector<listed_call> calls = {{"Q1ABC", true}};
  const std::atomic<bool> stop{true};
  pattern_index index;
  // The flag is set before the call, so build gives up at its first look, before any part is
  // listed.
  EXPECT_FALSE(pattern_index::build(index_of(calls), &stop, &index));
  EXPECT_FALSE(index.ready());
}

TEST(pattern_search, text_of_the_answer) {
  pattern_found f;
  f.count = 37;
  f.calls = {"Q1ABA", "Q1ABB"};
  std::array<char, 200> out;
  size_t n = pattern_text(f, out);
  // The length is given because the expected text includes the end mark: 2 digits, two times 6 for
  // a blank and a call sign, and 1 make 15.
  EXPECT_EQ(std::string(out.data(), n), std::string("37 Q1ABA Q1ABB\0", 15));
  f.cut = true;
  n = pattern_text(f, out);
  EXPECT_EQ(std::string(out.data(), n), std::string("37+ Q1ABA Q1ABB\0", 16));
  // Whole call signs only, as many as fit.
  char small[12];
  // "37+ Q1ABA" takes 9 bytes and its end mark the tenth. The second call sign would need 16 of
  // the 12, so it is left out whole.
  n = pattern_text(f, small);
  EXPECT_EQ(std::string(small, n), std::string("37+ Q1ABA\0", 10));
  char one[1];
  // The count does not fit either: "37+" and the end mark need 4 bytes. The answer is then the
  // empty text, not a shortened number.
  EXPECT_EQ(pattern_text(f, one), 1u);
  EXPECT_EQ(one[0], '\0');
  // 24 call signs of six characters and the largest count fit the reply
  // record, as US call signs are.
  f.count = UINT64_MAX;
  // 20 digits, the '+' still set from above, 24 times 7 bytes and the end mark make 190 of the
  // 200.
  f.calls.assign(k_max_pattern_calls, "KD2ABC");
  n = pattern_text(f, out);
  EXPECT_EQ(std::count(out.begin(), out.begin() + n, ' '),
            static_cast<long>(k_max_pattern_calls));
}

void exec(sqlite3* db, const std::string& sql) {
  char* msg = nullptr;
  // A failed ASSERT returns from this helper only; the calling test is marked failed but runs on.
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg), SQLITE_OK)
      << sql << ": " << (msg ? msg : "");
}

TEST(pattern_search, fixed_start_in_the_callbook) {
  temp_dir dir;
  const std::string path = dir.file("callbook.db");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  exec(db, k_create_sql);
  exec(db,
       "INSERT INTO callsign (call, status, type) VALUES "
       "('Q1AB', 'Active', NULL), ('Q1ABC', 'Expired', NULL), "
       "('Q1ABD', 'Active', ''), ('Q1ABE', NULL, 'X'), ('Q1AC', NULL, NULL), "
       "('Q1AA', 'Active', NULL), ('Q2ABC', 'Active', NULL), "
       // Neither is a call sign the index holds, nor one to show a caller.
       "('Q1AB' || char(27) || '[2J', 'Active', NULL), "
       "('Q1ABCDEFGHIJKLMNOP', 'Active', NULL)");
  sqlite3_close(db);
  // The rows above as the index would hold them, without the last two. The flags must agree with
  // counts_as_active: Q1AC with neither status nor type is active, Q1ABE with type X and no status
  // is not.
  const std::vector<listed_call> calls = {
      {"Q1AB", true},   {"Q1ABC", false}, {"Q1ABD", true}, {"Q1ABE", false},
      {"Q1AC", true},   {"Q1AA", true},   {"Q2ABC", true}};
  pattern_index index;
  ASSERT_TRUE(pattern_index::build(index_of(calls), nullptr, &index));
  reader r(path);
  for (const char* p : {"Q1AB*", "Q1A?", "Q1*C", "Q?ABC", "Q2*"}) {
    SCOPED_TRACE(p);
    pattern_found scanned, indexed;
    std::string err;
    ASSERT_TRUE(search_fixed_start(r, p, 10000, &scanned, &err));
    index.search(p, 10000, &indexed);
    EXPECT_EQ(describe(scanned), describe(plain_scan(calls, p)));
    EXPECT_EQ(describe(indexed), describe(scanned));
  }
  // The loop compares the ways with one another; this pins the order itself. Q1ABD comes before
  // Q1ABC because it is active.
  EXPECT_EQ(describe(plain_scan(calls, "Q1AB*")), "4: Q1AB Q1ABD Q1ABC Q1ABE");
  // No fixed start: not for this way.
  pattern_found f;
  std::string err;
  EXPECT_FALSE(search_fixed_start(r, "*ABC", 10000, &f, &err));

  // The service's answer, with and without the index.
  std::array<char, 200> out;
  auto answer = [&](const pattern_index* ix, const char* key) {
    // The length includes the end mark and is at least 1, so n - 1 cannot wrap around, even for
    // the empty answer.
    const size_t n = pattern_answer(ix, r, key, 10000, out);
    return std::string(out.data(), n - 1);
  };
  EXPECT_EQ(answer(&index, " q1ab* "), "4 Q1AB Q1ABD Q1ABC Q1ABE");
  EXPECT_EQ(answer(nullptr, "q1ab*"), "4 Q1AB Q1ABD Q1ABC Q1ABE");
  // Q1AB* gives the same text either way, but a pattern without a fixed start can be answered from
  // the index alone, so this shows that the index was used.
  EXPECT_EQ(answer(&index, "*ABC"), "2 Q2ABC Q1ABC");
  EXPECT_EQ(answer(nullptr, "*ABC"), "");  // needs the index
  // A search that finds nothing answers "0"; the empty text is kept for when nothing could be
  // searched.
  EXPECT_EQ(answer(&index, "*XYZ"), "0");
  EXPECT_EQ(answer(&index, "Q*"), "");  // too broad
  EXPECT_EQ(answer(nullptr, "Q*"), "");

  // The callbook gone: nothing to tell either way.
  std::remove(path.c_str());
  // The index still holds its call signs in memory, but pattern_answer asks the reader first and
  // gives nothing once the file is unavailable.
  EXPECT_EQ(answer(&index, "Q1AB*"), "");
  EXPECT_EQ(answer(nullptr, "Q1AB*"), "");
  kelpo::testing::write_file(path, "not a callbook\n");
  EXPECT_EQ(answer(nullptr, "Q1AB*"), "");
  EXPECT_FALSE(search_fixed_start(r, "*ABC", 10000, &f, &err));
  // True means that the pattern has a fixed start, not that the file could be read; the failure
  // shows in err, which names the file.
  EXPECT_TRUE(search_fixed_start(r, "Q1AB*", 10000, &f, &err));
  EXPECT_NE(err.find(path), std::string::npos) << err;
}

}  // namespace
}  // namespace kelpo::callbook
