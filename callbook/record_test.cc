#include "callbook/record.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

namespace kelpo::callbook {
namespace {

using fields = std::vector<std::pair<int, std::string>>;

int column_of(int marker) {
  for (int i = 0; i < k_column_count; ++i) {
    if (k_columns[i].marker == marker) return i;
  }
  ADD_FAILURE() << "no column for marker " << marker;
  return 0;
}

// Owns the texts that a row_texts points into.
struct row {
  std::array<std::string, k_column_count> text;
  row_texts views() const {
    row_texts v;
    for (int i = 0; i < k_column_count; ++i) v[i] = text[i];
    return v;
  }
};

row make_row(const fields& f) {
  row r;
  for (const auto& [marker, text] : f) r.text[column_of(marker)] = text;
  return r;
}

// The bytes a record of exactly these fields has, end mark excluded.
std::string encode(const fields& f) {
  std::string s;
  for (const auto& [marker, text] : f) {
    s += static_cast<char>(marker);
    s += text;
  }
  s += static_cast<char>(wire::k_record_close);
  return s;
}

std::string build(const row& r) {
  std::array<char, k_record_capacity> out;
  out.fill('\x7f');
  const size_t n = build_record(r.views(), out);
  EXPECT_LE(n, k_record_limit);
  EXPECT_EQ(out[n], '\0');
  return std::string(out.data(), n);
}

std::string text(size_t n, char c) { return std::string(n, c); }

TEST(build_record, lays_out_fields) {
  struct row_case {
    const char* name;
    fields in;
    fields want;
  };
  // 13 base fields of 180 bytes: 185 bytes of text to share, 14 each and
  // the 3 left over to the first fields.
  fields all_base_in, all_base_want;
  for (int i = 0; i < k_column_count; ++i) {
    const int m = k_columns[i].marker;
    if (m >= wire::k_first_extended_marker) break;
    all_base_in.push_back({m, text(180, 'a' + i)});
    all_base_want.push_back({m, text(i < 3 ? 15 : 14, 'a' + i)});
  }
  // Field text sizes of a record of exactly 199 bytes: 1 + (1+60) + (1+60)
  // + (1+75) = 199.
  const std::vector<row_case> cases = {
      {"call and name",
       {{181, "W1AW"}, {186, "HIRAM"}},
       {{181, "W1AW"}, {186, "HIRAM"}}},
      {"marker order whatever the input order",
       {{205, "FN31"}, {181, "W1AW"}, {192, "CT"}, {183, "C"}},
       {{181, "W1AW"}, {183, "C"}, {192, "CT"}, {205, "FN31"}}},
      {"empty texts are absent",
       {{181, "W1AW"}, {182, ""}, {204, ""}},
       {{181, "W1AW"}}},
      {"bytes outside 1..180 become ?",
       {{181, "W1AW"},
        {188, std::string("a\x80\xb4\xb5\xce\xff", 6) + '\0' + "z"}},
       {{181, "W1AW"}, {188, "a\x80\xb4????z"}}},
      // ESC [ 2 J would clear the caller's screen; BEL, CR, LF, TAB, DEL
      // and the other C0 bytes could drive the terminal as well.
      {"terminal control bytes become ?",
       {{181, "W1AW"},
        {186, "\x1b[2J\x07MAXIM\r\n\t\x7f\x01\x1f~ "},
        {191, "NEWINGTON\x9b"}},
       {{181, "W1AW"}, {186, "?[2J?MAXIM??????~ "}, {191, "NEWINGTON\x9b"}}},
      // Code page 437's ß (E1 hex) is above 180: spelled as two letters.
      {"sharp s is spelled ss",
       {{181, "Q1ABC"}, {184, "\xe1"}, {186, "Strau\xe1"}},
       {{181, "Q1ABC"}, {184, "ss"}, {186, "Strauss"}}},
      {"a spelled ss takes its two bytes in the fitting",
       {{181, text(60, 'C')}, {186, text(59, 'L') + "\xe1"}, {205, text(75, 'G')}},
       {{181, text(60, 'C')}, {186, text(59, 'L') + "ss"}}},
      {"no fields", {}, {}},
      {"exactly 199 bytes stays whole",
       {{181, text(60, 'C')}, {186, text(60, 'L')}, {205, text(75, 'G')}},
       {{181, text(60, 'C')}, {186, text(60, 'L')}, {205, text(75, 'G')}}},
      {"one byte over: grid leaves",
       {{181, text(60, 'C')}, {186, text(60, 'L')}, {205, text(76, 'G')}},
       {{181, text(60, 'C')}, {186, text(60, 'L')}}},
      {"extended fields leave from 205 down, only as many as needed",
       {{181, "W1AW"},
        {186, text(140, 'L')},
        {194, "19960101"},
        {196, "20300101"},
        {204, text(40, 'E')},
        {205, "FN31PR"}},
       {{181, "W1AW"},
        {186, text(140, 'L')},
        {194, "19960101"},
        {196, "20300101"}}},
      {"a short lower extended field stays after a long higher one goes",
       {{181, text(100, 'C')}, {194, "19960101"}, {203, text(90, 'S')}},
       {{181, text(100, 'C')}, {194, "19960101"}}},
      {"all extended gone, then the longest text is cut",
       {{181, "W1AW"},
        {186, text(100, 'L')},
        {188, text(100, 'S')},
        {195, "20200101"}},
       // 9 bytes too many: a byte at a time off the longest, the later
       // marker first among equals.
       {{181, "W1AW"}, {186, text(96, 'L')}, {188, text(95, 'S')}}},
      {"every base field survives, call, type and name among them", all_base_in,
       all_base_want},
      {"a huge call is cut, not dropped",
       {{181, text(100000, 'C')}, {183, "X"}, {186, "NOW W1AW"}},
       {{181, text(186, 'C')}, {183, "X"}, {186, "NOW W1AW"}}},
  };
  for (const row_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = build(make_row(c.in));
    EXPECT_EQ(got, encode(c.want));
  }
}

TEST(build_record, exactly_at_the_limit_after_fitting) {
  // Whenever anything had to go or be cut, the record uses the whole limit.
  const std::string got = build(
      make_row({{181, "W1AW"}, {186, text(100, 'L')}, {188, text(100, 'S')}}));
  EXPECT_EQ(got.size(), k_record_limit);
  EXPECT_EQ(static_cast<unsigned char>(got.back()), wire::k_record_close);
}

// Reads a record back as the door does: a field's text runs up to the next
// byte of 181 or more.
fields parse(const std::string& record) {
  fields f;
  for (size_t i = 0; i < record.size();) {
    const int marker = static_cast<unsigned char>(record[i]);
    size_t j = i + 1;
    while (j < record.size() && static_cast<unsigned char>(record[j]) < 181)
      ++j;
    if (marker != wire::k_record_close)
      f.push_back({marker, record.substr(i + 1, j - i - 1)});
    i = j;
  }
  return f;
}

// A text as a field spells it: ß (E1 hex) as "ss", a byte outside 1..180
// or a control byte as '?'.
std::string spelled(const std::string& text) {
  std::string s;
  for (char c : text) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b == 0xe1) {
      s += "ss";
    } else {
      s += (b >= 0x20 && b != 0x7f && b <= 180) ? c : '?';
    }
  }
  return s;
}

TEST(build_record, random_rows_keep_their_promises) {
  std::mt19937 rng(1996);
  for (int round = 0; round < 3000; ++round) {
    row r;
    for (int i = 0; i < k_column_count; ++i) {
      const int kind = rng() % 4;
      const size_t len = kind == 0 ? 0 : kind == 1 ? rng() % 8 : rng() % 120;
      for (size_t j = 0; j < len; ++j) r.text[i] += static_cast<char>(rng());
    }
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string got = build(r);
    ASSERT_FALSE(got.empty());
    ASSERT_EQ(static_cast<unsigned char>(got.back()), wire::k_record_close);

    std::array<std::string, k_column_count> spelt;
    for (int i = 0; i < k_column_count; ++i) spelt[i] = spelled(r.text[i]);
    size_t wanted = 1;
    for (const std::string& t : spelt) wanted += t.empty() ? 0 : 1 + t.size();

    const fields f = parse(got);
    int last_marker = 0;
    size_t at = 0;
    bool cut = false;
    int lowest_dropped = 1000;
    for (int i = 0; i < k_column_count; ++i) {
      const int m = k_columns[i].marker;
      const bool present = at < f.size() && f[at].first == m;
      if (!r.text[i].empty() && !present) {
        ASSERT_GE(m, wire::k_first_extended_marker) << "marker " << m << " left out";
        lowest_dropped = std::min(lowest_dropped, m);
      }
      if (!present) continue;
      ASSERT_GT(m, last_marker);
      // Extended fields go from the top: none above a dropped one stays.
      ASSERT_LT(m, lowest_dropped) << "kept above a dropped field";
      last_marker = m;
      const std::string& t = f[at].second;
      ASSERT_FALSE(t.empty());
      ASSERT_LE(t.size(), spelt[i].size());
      ASSERT_EQ(t, spelt[i].substr(0, t.size()));
      if (t.size() < spelt[i].size()) cut = true;
      ++at;
    }
    ASSERT_EQ(at, f.size()) << "unexpected field";
    if (wanted <= k_record_limit) {
      // Nothing to fit: the record is whole.
      ASSERT_EQ(got.size(), wanted);
      ASSERT_EQ(lowest_dropped, 1000);
      ASSERT_FALSE(cut);
    } else if (cut) {
      // Texts are cut only once no extended field is left, and then the
      // record fills the limit.
      ASSERT_EQ(got.size(), k_record_limit);
      ASSERT_LT(last_marker, wire::k_first_extended_marker);
    } else {
      // Only as many extended fields left out as needed: the last one to
      // go would not have fitted.
      ASSERT_NE(lowest_dropped, 1000);
      ASSERT_GT(got.size() + 1 + spelt[column_of(lowest_dropped)].size(),
                k_record_limit);
    }
  }
}

}  // namespace
}  // namespace kelpo::callbook
