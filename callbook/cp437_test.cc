/*
 * Checks the CP437 conversions against fixed rows and over whole ranges of bytes. The rows pin
 * down single replacements and refusals, while the loops cover byte pairs and the upper half,
 * which would be too many to write out. Results that may hold bytes outside ASCII are compared
 * through hex, so that a failure prints legibly. The tests share no state and can run in whatever
 * order.
 */
#include "callbook/cp437.h"

#include <gtest/gtest.h>

#include <string>

namespace kelpo::callbook {
namespace {

// Keeps printable ASCII and writes other bytes as a backslash and two hex digits. The backslash
// itself is escaped too, so two different strings cannot look the same.
std::string hex(const std::string& s) {
  std::string out;
  // Exactly a backslash, two digits and the closing zero. Two digits suffice because c is
  // unsigned; a negative char would print as eight.
  char buf[4];
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      std::snprintf(buf, sizeof(buf), "\\%02X", c);
      out += buf;
    }
  }
  return out;
}

TEST(cp437, converts_utf8_and_stray_bytes) {
  // in and want are std::string so that a row can hold a zero byte, given with an explicit length.
  // Some literals are split in two because a hex escape takes in the hex digits after it: \x9F
  // directly followed by e would be one number.
  struct row {
    const char* name;
    std::string in;
    std::string want;
  } rows[] = {
      {"ascii", "Q1ABC Smith-Jones \"Ted\"", "Q1ABC Smith-Jones \"Ted\""},
      {"letters CP437 has", "Jos\xC3\xA9 Mu\xC3\xB1oz \xC3\x85sa",
       "Jos\x82 Mu\xA4oz \x8F"
       "sa"},
      {"sharp s and Greek",
       "Stra\xC3\x9F"
       "e \xCE\xB1",
       "Stra\xE1"
       "e \xE0"},
      {"accent dropped", "\xC5\x81\xC3\xB3\x64\xC5\xBA \xC5\x91",
       "L\xA2"
       "dz o"},
      {"capital with no CP437 form", "\xC3\x80\xC3\x81\xC3\x88", "AAE"},
      {"ligatures", "\xC5\x92uvre \xC5\x93", "OEuvre oe"},
      {"stroke letters", "\xC3\x98ster \xC4\x90", "Oster D"},
      // Letters of Nordic names that code page 437 lacks: spelled, not '?'.
      {"thorn, eng, ash and o with stroke and acute",
       "\xC3\x9E\xC3\xB3r \xC3\xBE \xC5\x8A\xC5\x8B \xC7\xBC\xC7\xBD "
       "\xC7\xBE\xC7\xBF",
       "Th\xA2r th Nn AEae Oo"},
      {"combining accent merged", "e\xCC\x81t\xC3\xA9", "\x82t\x82"},
      {"combining accent with no pair", "x\xCC\x81", "x"},
      {"second combining accent dropped", "o\xCC\x88\xCC\x81", "\x94"},
      {"combining accent after a blank", " \xCC\x81", " "},
      {"other scripts", "\xE6\x97\xA5\xE6\x9C\xAC", "??"},
      {"four-byte character",
       "a\xF0\x9F\x93\xA1"
       "b",
       "a?b"},
      {"euro sign", "\xE2\x82\xAC", "?"},
      {"typographic quotes and dashes",
       "O\xE2\x80\x99Neil \xE2\x80\x9CRed\xE2\x80\x9D \xE2\x80\x93 x",
       "O'Neil \"Red\" - x"},
      {"no-break space and byte order mark",
       "a\xC2\xA0"
       "b\xEF\xBB\xBF",
       "a b"},
      {"full-width letters", "\xEF\xBC\xA1\xEF\xBC\xA2", "AB"},
      {"Latin-1 byte", "Jos\xE9", "Jos\x82"},
      {"Windows-1252 quote", "\x93Hi\x94", "\"Hi\""},
      {"Windows-1252 undefined byte",
       "a\x81"
       "b",
       "a?b"},
      {"truncated sequence at the end", "Mu\xC3", "MuA"},
      {"truncated sequence before ASCII",
       "\xE2\x82"
       "x",
       "\x83'x"},
      {"overlong slash", "\xC0\xAF", "A?"},
      {"encoded surrogate", "\xED\xA0\x80", "\xA1 ?"},
      {"code point above U+10FFFF", "\xF4\x90\x80\x80", "\x93???"},
      {"white-space controls become blanks", "a\tb\rc\nd", "a b c d"},
      {"other controls dropped",
       std::string("a\0b\x01\x1B\x7F"
                   "c",
                   7),
       "abc"},
  };
  for (const row& r : rows) {
    EXPECT_EQ(hex(to_cp437(r.in)), hex(r.want)) << r.name;
  }
}

// Tries 65,536 inputs. Two bytes are enough to reach lone bytes, whole two-byte sequences and
// longer sequences cut short.
TEST(cp437, no_control_byte_survives_any_two_bytes) {
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      const char in[2] = {static_cast<char>(a), static_cast<char>(b)};
      // The length is passed because in has no closing zero and may itself contain zero bytes.
      const std::string out = to_cp437(std::string_view(in, 2));
      for (unsigned char c : out) {
        ASSERT_TRUE(c >= 0x20 && c != 0x7F)
            << "input " << hex(std::string(in, 2)) << " gave " << hex(out);
      }
    }
  }
}

// Starts at 20 hex and skips 7F because append_cp437 does not keep the control bytes, so they
// could not come back.
TEST(cp437, utf8_of_every_byte_converts_back) {
  for (int b = 0x20; b < 0x100; ++b) {
    if (b == 0x7F) continue;
    const std::string byte(1, static_cast<char>(b));
    std::string utf8;
    append_utf8_from_cp437(byte, &utf8);
    // FF is the no-break space, which is stored as a plain blank.
    const std::string want = b == 0xFF ? " " : byte;
    EXPECT_EQ(hex(to_cp437(utf8)), hex(want)) << "byte " << b;
  }
}

// What a sysop types goes in unchanged or not at all: every character of
// CP437's upper half (as one code point, or a letter and its combining
// accent) is held; one CP437 lacks, or bytes that are not UTF-8, are refused
// and named.
TEST(cp437, exact_holds_every_cp437_character_and_refuses_the_rest) {
  // Joins the 128 upper bytes into one text and its UTF-8 form. Byte FF needs no exception here,
  // unlike in the test above, because exact_cp437 keeps the no-break space.
  std::string all_utf8, all_bytes;
  for (int b = 0x80; b < 0x100; ++b) {
    all_bytes.push_back(static_cast<char>(b));
    append_utf8_from_cp437(std::string(1, static_cast<char>(b)), &all_utf8);
  }
  // A marker: it must be gone after a success, which replaces the string, and still be there after
  // a refusal.
  std::string out = "left";
  std::string refused;
  ASSERT_TRUE(exact_cp437(all_utf8, &out, &refused)) << refused;
  EXPECT_EQ(hex(out), hex(all_bytes));

  const struct {
    const char* text;
    bool held;
    const char* want;  // the CP437 bytes, or the character refused
  } cases[] = {
      {"Hilltop \xC3\x9Cn\xC3\xAF BBS", true, "Hilltop \x9An\x8B BBS"},
      {"U\xCC\x88n", true, "\x9An"},     // U and a combining diaeresis
      {"Q\xCC\x88", false, "\xCC\x88"},  // no Q with a diaeresis
      {"\xC5\x81\xC3\xB3"
       "d\xC5\xBA",
       false, "\xC5\x81"},                                  // L with a stroke
      {"caf\xC3\xA9 \xE2\x82\xAC", false, "\xE2\x82\xAC"},  // the euro sign
      {"\xF0\x9F\x93\xBB radio", false, "\xF0\x9F\x93\xBB"},
      {"caf\xE9", false, "the byte E9 hex, which is not UTF-8"},
      {"\xC3", false, "the byte C3 hex, which is not UTF-8"},
  };
  for (const auto& c : cases) {
    out = "left";
    refused.clear();
    EXPECT_EQ(exact_cp437(c.text, &out, &refused), c.held) << hex(c.text);
    // want has two meanings, so held picks which of the two strings to compare with it.
    EXPECT_EQ(hex(c.held ? out : refused), hex(c.want)) << hex(c.text);
    if (!c.held) {
      EXPECT_EQ(out, "left");
    }
  }
}

// Starts with text already in the string, to show that just the added part is trimmed. The second
// call adds blanks alone and must leave the string as it was.
TEST(cp437, trimmed_appends_without_outer_blanks) {
  std::string out = "x|";
  append_cp437_trimmed("\t \xC2\xA0 Ann Lee \r", &out);
  EXPECT_EQ(out, "x|Ann Lee");
  append_cp437_trimmed("   ", &out);
  EXPECT_EQ(out, "x|Ann Lee");
}

}  // namespace
}  // namespace kelpo::callbook
