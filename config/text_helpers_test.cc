#include "config/text_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace kelpo {
namespace {

using transform = void (*)(char* dst, size_t cap, const char* src);

struct copy_case {
  const char* name;
  transform fn;
  const char* input;
  const char* expected;
};

TEST(text_helpers, copying_helpers) {
  const copy_case cases[] = {
      {"clean", clean_value, "   C:\\BBS\\SYS.TXT   ; system file\n", "C:\\BBS\\SYS.TXT"},
      {"clean", clean_value, "  # note\n", ""},
      {"clean", clean_value, "      \n", ""},
      {"clean", clean_value, "\t102\t\r\n", "102"},
      {"clean", clean_value, "a#b;c", "a"},
      {"clean", clean_value, "", ""},
      {"comment", cut_at_comment, "  Main board ; x\n", "  Main board "},
      {"comment", cut_at_comment, "no end", "no end"},
      {"comment", cut_at_comment, "#", ""},
      {"comment", cut_at_comment, "two\nlines", "two"},
      {"config", config_name_from_program, "C:\\BBS\\DOORS\\KELPO.EXE", "KELPO.CFG"},
      {"config", config_name_from_program, "C:\\BBS\\A.B.EXE", "A.CFG"},
      {"config", config_name_from_program, "C:\\BBS\\", ".CFG"},
      {"config", config_name_from_program, "/usr/bin/kelpo", "kelpo.CFG"},
      {"config", config_name_from_program, "./build\\bin/kelpo.x", "kelpo.CFG"},
      {"config", config_name_from_program, "kelpo", "kelpo.CFG"},
  };
  for (const copy_case& c : cases) {
    char out[300];
    c.fn(out, sizeof out, c.input);
    EXPECT_STREQ(out, c.expected) << c.name << "('" << c.input << "')";
    // The same operation in place gives the same result.
    char in_place[300];
    strcpy(in_place, c.input);
    c.fn(in_place, sizeof in_place, in_place);
    EXPECT_STREQ(in_place, c.expected) << c.name << " in place ('" << c.input << "')";
  }
}

TEST(text_helpers, copies_stop_at_capacity) {
  char out[4];
  clean_value(out, sizeof out, "  abcdef  ");
  EXPECT_STREQ(out, "abc");
  cut_at_comment(out, sizeof out, "abcdef");
  EXPECT_STREQ(out, "abc");
  config_name_from_program(out, sizeof out, "KELPO");
  EXPECT_STREQ(out, "KEL");
  char text[6] = "ab";
  EXPECT_EQ(append_text(text, sizeof text, "cdefgh"), 5u);
  EXPECT_STREQ(text, "abcde");
  EXPECT_EQ(append_text(text, sizeof text, "x"), 5u);
  EXPECT_STREQ(text, "abcde");
}

struct in_place_case {
  void (*fn)(char*);
  const char* input;
  const char* expected;
};

TEST(text_helpers, in_place_helpers) {
  const in_place_case cases[] = {
      {cut_at_non_alnum, "Q1AW/M board", "Q1AW"},
      {cut_at_non_alnum, " Q1AW", ""},
      {cut_at_non_alnum, "Q1AW", "Q1AW"},
      {cut_at_non_alnum, "ab\xe9", "ab"},
      {trim_blanks, "  K   ", "K"},
      {trim_blanks, "     ", ""},
      {trim_blanks, "\t\v\f\r\n x y \n", "x y"},
      {trim_blanks, "", ""},
      {cut_at_newlines, "one\ntwo\n", "one"},
      {cut_at_newlines, "none", "none"},
      {upper_case, "q1aw-\xe4z", "Q1AW-\xe4Z"},
      {mask_control_bytes, "a\x01\x1b[2J\x1f\x7f b\x80\xff\t\r\n",
       "a??[2J?? b\x80\xff???"},
      {mask_control_bytes, "", ""},
  };
  for (const in_place_case& c : cases) {
    char text[64];
    strcpy(text, c.input);
    c.fn(text);
    EXPECT_STREQ(text, c.expected) << "input '" << c.input << "'";
  }
}

TEST(text_helpers, decimal_value_signs_and_wrap) {
  const struct {
    const char* text;
    int32_t value32;
    int16_t value16;
  } cases[] = {
      {" -12x", -12, -12},
      {"0x66", 0, 0},
      {"abc", 0, 0},
      {"", 0, 0},
      {"\t+7", 7, 7},
      {"- 5", 0, 0},
      {"102", 102, 102},
      {"65586", 65586, 50},   // 2^16 + 50
      {"65587", 65587, 51},   // 2^16 + 51
      {"32768", 32768, -32768},
      {"65535", 65535, -1},
      {"4294967296", 0, 0},   // 2^32
      {"4294967297", 1, 1},
      {"2147483648", INT32_MIN, 0},
      {"-2147483648", INT32_MIN, 0},
      {"99999999999999999999", static_cast<int32_t>(1661992959u), -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decimal_value(c.text), c.value32) << "'" << c.text << "'";
    EXPECT_EQ(decimal_value16(c.text), c.value16) << "'" << c.text << "'";
  }
}

TEST(text_helpers, compare_prefix_cases) {
  const struct {
    const char* a;
    const char* b;
    size_t n;
    int expected;
  } cases[] = {
      {"Q", "Q1ABC", 1, 0},
      {"QZZ", "Q1A", 3, 1},
      {"QA", "QK7Z", 2, -1},
      {"QL", "QK7Z", 2, 1},
      {"P", "Q1AW", 1, -1},
      {"Q", "Q1AW", 1, 0},
      {"", "ANY", 0, 0},
      {"", "ANY", 5, -1},  // the end mark of a is compared as a byte
      {"ABC", "ABC", 6, 0},
      {"ABC", "AB", 3, 1},
      {"AB", "ABC", 6, -1},
      {"\xe0", "a", 1, 1},  // unsigned bytes
      {"ABCDEFGH", "ABCDEFXX", 6, 0},
      {"X", "Y", 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare_prefix(c.a, c.b, c.n), c.expected)
        << "'" << c.a << "' vs '" << c.b << "' over " << c.n;
  }
}

TEST(text_helpers, format_decimal_extremes) {
  char out[12];
  const struct {
    int32_t v;
    const char* s;
  } cases[] = {{0, "0"}, {5, "5"}, {-9, "-9"}, {99, "99"}, {INT32_MIN, "-2147483648"}};
  for (const auto& c : cases) {
    format_decimal(out, c.v);
    EXPECT_STREQ(out, c.s);
  }
}

}  // namespace
}  // namespace kelpo
