#include "callbook/suggestions.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "callbook/reader.h"
#include "callbook/schema.h"
#include "testing/temp_dir.h"

namespace kelpo::callbook {
namespace {

using kelpo::testing::temp_dir;

std::string joined(const suggestion_index& index, const std::string& key) {
  std::vector<std::string_view> got;
  index.suggest(key, &got);
  std::string s;
  for (std::string_view c : got) {
    if (!s.empty()) s += ' ';
    s += c;
  }
  return s;
}

// The edit distance of `a` and `b` where an edit changes, adds or removes
// one character or swaps two neighbours (each character in at most one
// edit), by the textbook table: a reference that shares no code or idea
// with within_one_edit.
size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::vector<size_t>> d(a.size() + 1,
                                     std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

TEST(suggestions, within_one_edit) {
  struct edit_case {
    const char* a;
    const char* b;
    bool near;
  };
  const std::vector<edit_case> cases = {
      {"Q1ABC", "Q1ABD", true},    // changed, last
      {"Q1ABC", "X1ABC", true},    // changed, first
      {"Q1ABC", "Q1ABCD", true},   // added at the end
      {"Q1ABC", "XQ1ABC", true},   // added at the start
      {"Q1ABC", "Q1AC", true},     // removed
      {"Q1ABC", "1ABC", true},     // removed, first
      {"Q1ABC", "1QABC", true},    // neighbours swapped
      {"Q1ABC", "Q1ACB", true},    // neighbours swapped, last two
      {"Q1ABC", "Q1ABC", false},   // the same
      {"Q1ABC", "Q1BCA", false},   // a rotation is two edits
      {"Q1ABC", "QA1BD", false},   // a swap and a change
      {"Q1ABC", "Q1A", false},     // two removed
      {"Q1ABC", "B1ABQ", false},   // far neighbours swapped
      {"Q1ABC", "Q2ABD", false},   // two changed
      {"Q1ABC", "Q1XAC", false},   // a change beside a moved neighbour
      {"Q1ABC", "Q1BXC", false},   // the same, on its other side
      {"A", "", true},
      {"", "", false},
      {"AB", "BA", true},
      {"AAB", "ABA", true},
  };
  for (const edit_case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(within_one_edit(c.a, c.b), c.near);
    EXPECT_EQ(within_one_edit(c.b, c.a), c.near);
  }
}

// Every pair of texts of up to four characters of three letters, against
// the edit distance: near exactly when the distance is one.
TEST(suggestions, within_one_edit_is_an_edit_distance_of_one) {
  std::vector<std::string> texts = {""};
  for (size_t from = 0; texts.back().size() < 4;) {
    const size_t to = texts.size();
    for (size_t i = from; i < to; ++i) {
      for (char c : {'A', 'B', '1'}) texts.push_back(texts[i] + c);
    }
    from = to;
  }
  for (const std::string& a : texts) {
    for (const std::string& b : texts) {
      ASSERT_EQ(within_one_edit(a, b), edit_distance(a, b) == 1)
          << "'" << a << "' / '" << b << "'";
    }
  }
}

TEST(suggestions, counts_as_active) {
  EXPECT_TRUE(counts_as_active("Active", ""));
  EXPECT_TRUE(counts_as_active("ACTIVE", "C"));
  EXPECT_FALSE(counts_as_active("Expired", ""));
  EXPECT_FALSE(counts_as_active("Inactive", ""));
  // No status: a list of current certificates, unless replaced or dead.
  EXPECT_TRUE(counts_as_active("", ""));
  EXPECT_TRUE(counts_as_active("", "C"));
  EXPECT_FALSE(counts_as_active("", "X"));
  EXPECT_FALSE(counts_as_active("", "D"));
}

TEST(suggestions, keys_and_order) {
  suggestion_index index;
  index.add("Q1ABC", true);
  index.add("Q1ABE", false);
  index.add("Q1ABD", false);  // added out of order
  index.add("Q1AB", true);
  index.add("W1AW", true);
  index.add("W1AW", false);   // a second time: the first counts
  index.add("VE3ABC", true);
  index.add("bad call", true);  // a blank: never indexed
  index.add(std::string(k_longest_suggested_call + 1, 'K'), true);
  // The longest call indexed, and keys one longer and one shorter.
  const std::string longest = "Q1ABCDEFGHIJKLMN";
  static_assert(k_longest_suggested_call == 16);
  index.add(longest, true);
  ASSERT_TRUE(index.finish());
  EXPECT_EQ(index.size(), 7u);
  struct key_case {
    const char* key;
    const char* want;
  };
  const std::vector<key_case> cases = {
      // Active first, then in call sign order; never the key itself.
      {"Q1ABX", "Q1AB Q1ABC Q1ABD Q1ABE"},
      {"Q1ABC", "Q1AB Q1ABD Q1ABE"},
      {"Q1ABD", "Q1AB Q1ABC Q1ABE"},
      {"  q1abx \r\n", "Q1AB Q1ABC Q1ABD Q1ABE"},
      {"1QABC", "Q1ABC"},
      {"Q1ABCD", "Q1ABC Q1ABD"},
      {"W1AX", "W1AW"},
      {"1WAW", "W1AW"},
      // A key with '/': its longest part, the leftmost of equals.
      {"Q1ABX/P", "Q1AB Q1ABC Q1ABD Q1ABE"},
      {"VE3/W1AX", "W1AW"},
      {"W1AX/VE3ABD", "VE3ABC"},
      {"W1AX/VE3A", "W1AW"},
      {"", ""},
      {"/", ""},
      {"ZZZZZ", ""},
      {"bad cal", ""},
      {"KKKKKKKKKKKKKKKKK", ""},
      {"Q1ABCDEFGHIJKLMNO", "Q1ABCDEFGHIJKLMN"},
      {"Q1ABCDEFGHIJKLMNOP", ""},
      {"Q1ABCDEFGHIJKLMX", "Q1ABCDEFGHIJKLMN"},
      {"Q1ABCDEFGHIJKLM", "Q1ABCDEFGHIJKLMN"},
      {"VE3/Q1ABCDEFGHIJKLMNO", "Q1ABCDEFGHIJKLMN"},
  };
  for (const key_case& c : cases) {
    SCOPED_TRACE(std::string("key '") + c.key + "'");
    EXPECT_EQ(joined(index, c.key), c.want);
  }
  // An index never built suggests nothing, nor one stopped while built.
  EXPECT_EQ(joined(suggestion_index(), "Q1ABC"), "");
  suggestion_index stopped;
  stopped.add("Q1ABC", true);
  const std::atomic<bool> stop{true};
  EXPECT_FALSE(stopped.finish(&stop));
  EXPECT_EQ(joined(stopped, "Q1ABD"), "");
}

TEST(suggestions, agree_with_a_scan_of_every_call) {
  // Short call signs of few letters, so that most keys have many near
  // neighbours, and the limit of eight and the order both matter. The scan
  // judges nearness by the edit distance, not by within_one_edit, so a
  // fault in that is seen here too.
  std::mt19937 rng(12345);
  const std::string letters = "AB1Q";
  auto random_call = [&] {
    std::string s(1 + rng() % 5, ' ');
    for (char& c : s) c = letters[rng() % letters.size()];
    return s;
  };
  std::vector<std::pair<std::string, bool>> calls;
  suggestion_index index;
  for (int i = 0; i < 600; ++i) {
    const std::string c = random_call();
    const bool active = rng() % 3 != 0;
    if (std::none_of(calls.begin(), calls.end(),
                     [&](const auto& e) { return e.first == c; })) {
      calls.push_back({c, active});
    }
    index.add(c, active);
  }
  ASSERT_TRUE(index.finish());
  std::sort(calls.begin(), calls.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second;
    return a.first < b.first;
  });
  for (int k = 0; k < 2000; ++k) {
    const std::string key = random_call();
    std::string want;
    int n = 0;
    for (const auto& [c, active] : calls) {
      if (n < 8 && edit_distance(key, c) == 1) {
        want += (want.empty() ? "" : " ") + c;
        ++n;
      }
    }
    ASSERT_EQ(joined(index, key), want) << "key " << key;
  }
}

TEST(suggestions, text_of_the_answer) {
  suggestion_index index;
  for (const char* c : {"Q1ABC", "Q1ABD", "Q1ABE"}) index.add(c, true);
  ASSERT_TRUE(index.finish());
  char out[200];
  size_t n = index.suggestion_text("Q1ABX", out);
  EXPECT_EQ(std::string(out, n), std::string("Q1ABC Q1ABD Q1ABE\0", 18));
  n = index.suggestion_text("ZZZ", out);
  EXPECT_EQ(std::string(out, n), std::string(1, '\0'));
  // Only whole call signs, as many as fit.
  char small[12];
  n = index.suggestion_text("Q1ABX", small);
  EXPECT_EQ(std::string(small, n), std::string("Q1ABC Q1ABD\0", 12));
  char one[1];
  n = index.suggestion_text("Q1ABX", one);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(one[0], '\0');
  // Eight of the longest call signs fit a reply of 200 bytes.
  static_assert(k_max_suggestions * (k_longest_suggested_call + 1) <= 200);
}

void exec(sqlite3* db, const std::string& sql) {
  char* msg = nullptr;
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg), SQLITE_OK)
      << sql << ": " << (msg ? msg : "");
}

TEST(suggestions, built_from_the_callbook) {
  temp_dir dir;
  const std::string path = dir.file("callbook.db");
  // The schema of today, and the one before rows were marked with their
  // source.
  const std::string old_schema =
      "CREATE TABLE callsign (call TEXT PRIMARY KEY NOT NULL, class TEXT, "
      "type TEXT, first_name TEXT, middle TEXT, last_name TEXT, suffix TEXT, "
      "street TEXT, attention TEXT, po_box TEXT, city TEXT, state TEXT, "
      "zip TEXT, granted TEXT, effective TEXT, expires TEXT, previous_call "
      "TEXT, previous_class TEXT, trustee TEXT, frn TEXT, status TEXT, "
      "service_code TEXT, email TEXT, grid TEXT) WITHOUT ROWID;";
  for (const std::string& schema : {std::string(k_create_sql), old_schema}) {
    SCOPED_TRACE(schema);
    std::remove(path.c_str());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    exec(db, schema);
    exec(db,
         "INSERT INTO callsign (call, status, type) VALUES "
         "('Q1ABC', 'Expired', NULL), ('Q1ABE', 'Active', ''), "
         "('Q1ABF', NULL, 'X'), ('Q1ABG', NULL, NULL), ('', NULL, NULL)");
    sqlite3_close(db);
    reader r(path);
    suggestion_index index;
    std::string err;
    ASSERT_TRUE(suggestion_index::build(r, 10000, nullptr, &index, &err))
        << err;
    EXPECT_EQ(joined(index, "Q1ABD"), "Q1ABE Q1ABG Q1ABC Q1ABF");
  }

  // Not a callbook, and a stop asked for.
  kelpo::testing::write_file(path, "no database\n");
  reader r(path);
  suggestion_index index;
  std::string err;
  EXPECT_FALSE(suggestion_index::build(r, 10000, nullptr, &index, &err));
  EXPECT_NE(err.find(path), std::string::npos) << err;
  std::remove(path.c_str());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  exec(db, k_create_sql);
  exec(db, "INSERT INTO callsign (call) VALUES ('Q1ABC')");
  sqlite3_close(db);
  const std::atomic<bool> stop{true};
  EXPECT_FALSE(suggestion_index::build(r, 10000, &stop, &index, &err));
  EXPECT_TRUE(suggestion_index::build(r, 10000, nullptr, &index, &err)) << err;
  EXPECT_EQ(joined(index, "Q1ABD"), "Q1ABC");
}

// A row SQLite will not load (a text past the reader's bound) costs its own
// status, not the index: its call is there, and so is every other.
TEST(suggestions, a_row_too_long_to_load_keeps_its_call) {
  temp_dir dir;
  const std::string path = dir.file("callbook.db");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  exec(db, k_create_sql);
  exec(db,
       "INSERT INTO callsign (call, status) VALUES ('Q1ABA', 'Active'), "
       "('Q1ABB', 'Expired'), ('Q1ABE', 'Active'), "
       "('Q1ABC', printf('%.*c', 1000000, 'x')), "
       "('Q1ABF', printf('%.*c', 1000000, 'y'))");
  sqlite3_close(db);
  reader r(path);
  suggestion_index index;
  std::string err;
  ASSERT_TRUE(suggestion_index::build(r, 10000, nullptr, &index, &err)) << err;
  EXPECT_EQ(index.size(), 5u);
  EXPECT_EQ(joined(index, "Q1ABD"), "Q1ABA Q1ABC Q1ABE Q1ABF Q1ABB");
}

// An index answers only for the file it was read from: once another file
// is renamed over it, or it is changed in place, a reader of the callbook
// is told that the index is not of its file.
TEST(suggestions, an_index_belongs_to_the_file_it_was_built_from) {
  temp_dir dir;
  const std::string path = dir.file("callbook.db");
  auto make = [&](const std::string& at, const char* call) {
    std::remove(at.c_str());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(at.c_str(), &db), SQLITE_OK);
    exec(db, k_create_sql);
    exec(db, std::string("INSERT INTO callsign (call) VALUES ('") + call + "')");
    sqlite3_close(db);
  };
  make(path, "Q1ABC");
  reader builder(path), answering(path);
  suggestion_index index;
  std::string err;
  ASSERT_TRUE(suggestion_index::build(builder, 10000, nullptr, &index, &err))
      << err;
  ASSERT_TRUE(answering.refresh());
  EXPECT_TRUE(index.is_of(answering));

  make(dir.file("new.db"), "Q1ABE");
  ASSERT_EQ(std::rename(dir.file("new.db").c_str(), path.c_str()), 0);
  ASSERT_TRUE(answering.refresh());
  EXPECT_FALSE(index.is_of(answering));
  // Built again from the new file, it answers again.
  ASSERT_TRUE(suggestion_index::build(builder, 10000, nullptr, &index, &err))
      << err;
  EXPECT_TRUE(index.is_of(answering));
  EXPECT_EQ(joined(index, "Q1ABD"), "Q1ABE");

  // Gone: no file, no index of it.
  std::remove(path.c_str());
  answering.refresh();
  EXPECT_FALSE(index.is_of(answering));
  // Built by hand, an index belongs to no file.
  suggestion_index by_hand;
  by_hand.add("Q1ABC", true);
  ASSERT_TRUE(by_hand.finish());
  EXPECT_TRUE(by_hand.is_of(answering));
}

}  // namespace
}  // namespace kelpo::callbook
