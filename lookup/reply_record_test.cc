#include "lookup/reply_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config/run_context.h"
#include "testing/board_fixture.h"

namespace kelpo {
namespace {

void set_reply(const std::string& bytes) {
  memset(g_reply_record, 0, sizeof g_reply_record);
  memcpy(g_reply_record, bytes.data(), std::min(bytes.size(), sizeof g_reply_record));
}

TEST(reply_record, classify) {
  const struct {
    std::string reply;
    int block;
  } cases[] = {
      {"NO MATCH", 11},
      {"NO MATCHES FOUND", 11},
      {"No match", 13},
      {"NO MATC", 13},
      {"Could not find the callbook CD-ROM in drive E:", 10},
      {"Could not find the callbook CD-ROM in", 10},
      {"Could not find the callbook CD-ROM", 13},
      {"", 13},
      {"\xb4 below the markers", 13},
      {"\xb5Q1AW\xce", 0},
      {"\xcd", 0},
      {"\xff", 0},
  };
  for (const auto& c : cases) {
    set_reply(c.reply);
    EXPECT_EQ(classify_reply(), c.block) << "'" << c.reply << "'";
  }
}

TEST(reply_record, find_field) {
  const struct {
    std::string reply;
    unsigned char marker;
    std::string expected;  // empty: absent
  } cases[] = {
      {"\xb5Q1AW\xb6" "A\xce", 181, "Q1AW"},
      {"\xb5Q1AW\xb6" "A\xce", 182, "A"},
      {"\xb5Q1AW\xb6" "A", 182, ""},            // runs into the end mark
      {"\xb5Q1AW\xb6\xb7X\xce", 182, ""},       // empty text
      {"\xb5Q1AW\xce", 186, ""},                // no such marker
      {"\xbaONE\xbaTWO\xce", 186, "ONE"},       // the first occurrence counts
      {"\xb5\x01\x7f\xb4\xce", 181, "\x01\x7f\xb4"},
      {"NO MATCH", 181, ""},
  };
  for (const auto& c : cases) {
    set_reply(c.reply);
    char dst[201] = "untouched";
    size_t n = find_field(dst, sizeof dst, c.marker);
    if (c.expected.empty()) {
      EXPECT_EQ(n, 0u);
      EXPECT_STREQ(dst, "untouched");  // an absent field leaves dst alone
    } else {
      EXPECT_EQ(std::string(dst, n), c.expected);
      EXPECT_EQ(dst[n], '\0');
    }
  }
}

TEST(reply_record, reading_stops_at_the_buffers_end) {
  // All 200 bytes filled, no end mark, the last field still open.
  std::string full = "\xb5Q1AW\xb6" + std::string(194, 'A');
  ASSERT_EQ(full.size(), 200u);
  set_reply(full);
  char dst[201];
  EXPECT_EQ(find_field(dst, sizeof dst, 181), 4u);
  EXPECT_EQ(find_field(dst, sizeof dst, 182), 0u);
  EXPECT_EQ(find_field(dst, sizeof dst, 190), 0u);
  EXPECT_EQ(classify_reply(), 0);
  // A field closed by a marker in the very last byte is readable.
  full = "\xb5" + std::string(198, 'Q') + "\xce";
  set_reply(full);
  EXPECT_EQ(find_field(dst, sizeof dst, 181), 198u);
  // The destination's capacity cuts the text.
  char small[4];
  EXPECT_EQ(find_field(small, sizeof small, 181), 3u);
  EXPECT_STREQ(small, "QQQ");
}

TEST(reply_record, record_type_and_replacement_key) {
  set_reply("\xb5Q1AW\xb7X\xbaNOW Q1ABCDE\xce");
  EXPECT_TRUE(has_record_type('X'));
  EXPECT_FALSE(has_record_type('D'));
  strcpy(g_lookup_key, "OLD");
  EXPECT_TRUE(take_replacement_key());
  EXPECT_STREQ(g_lookup_key, "Q1ABCD");

  const struct {
    std::string name;
    const char* key;
  } keys[] = {{"Q2XYZ", "Q2XYZ"}, {"NOW ", ""}, {"A B\tC", "B\tC"}, {"NOW  Q3", "Q3"}};
  for (const auto& k : keys) {
    set_reply("\xb7X\xba" + k.name + "\xce");
    EXPECT_TRUE(take_replacement_key());
    EXPECT_STREQ(g_lookup_key, k.key) << k.name;
  }
  // No readable field 183 or 186.
  set_reply("\xb5Q1AW\xce");
  for (char letter : {'D', 'L', 'X'}) EXPECT_FALSE(has_record_type(letter));
  strcpy(g_lookup_key, "KEEP");
  EXPECT_FALSE(take_replacement_key());
  EXPECT_STREQ(g_lookup_key, "KEEP");
}

}  // namespace
}  // namespace kelpo
