/*
 * Checks the argument reader and the number parser against tables of inputs and expected results.
 * read_all() drains a reader into one "name|value|given" string per argument, so a single vector
 * comparison covers splitting, value lookup and the text as given. The parser's cases concentrate
 * on range ends and on the edge of 64 bits.
 */
#include "common/arguments.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kelpo::common {
namespace {

// Each argument as the reader takes it: name, whether "=value" came with
// it, and the value that value() gives (or "<none>").
std::vector<std::string> read_all(std::vector<std::string> args) {
  argument_reader in(std::move(args));
  std::vector<std::string> out;
  std::string a;
  while (in.next(&a)) {
    std::string v;
    const bool inline_value = in.has_inline_value();
    // Asks for a value only after an option, by the same test next() uses; otherwise a plain word
    // would consume its neighbour.
    const bool option = a.size() > 2 && a.compare(0, 2, "--") == 0;
    // An '=' after the name marks an inline value, which tells "--dir=" with its empty value from
    // "--dir" with none. given() still names the option after value() has moved on.
    out.push_back(a + (inline_value ? "=" : "") + "|" +
                  (option ? (in.value(&v) ? v : "<none>") : "") + "|" +
                  in.given());
  }
  return out;
}

TEST(arguments, options_values_and_words) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> want;
  } cases[] = {
      {{"--dir", "/srv"}, {"--dir|/srv|--dir"}},
      {{"--dir=/srv"}, {"--dir=|/srv|--dir=/srv"}},
      {{"--dir="}, {"--dir=||--dir="}},
      {{"--a=b=c"}, {"--a=|b=c|--a=b=c"}},
      {{"--dir"}, {"--dir|<none>|--dir"}},
      {{"word", "--x", "y", "z"}, {"word||word", "--x|y|--x", "z||z"}},
      // "--" and "-x" are words: no value is split off them.
      {{"--", "-x=1"}, {"--||--", "-x=1||-x=1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    EXPECT_EQ(read_all(c.args), c.want);
  }
  // Two calls take "cmd" and "--"; rest() then returns "--b" as a word and leaves nothing for
  // next().
  argument_reader in({"cmd", "--", "a", "--b"});
  std::string a;
  in.next(&a);
  in.next(&a);
  EXPECT_EQ(in.rest(), (std::vector<std::string>{"a", "--b"}));
  EXPECT_FALSE(in.next(&a));
}

TEST(arguments, numbers_within_their_range) {
  // Seventeen 'f' digits need 68 bits, so the last one must be refused before the multiplication
  // wraps.
  const struct {
    const char* text;
    int base;
    uint64_t low, high;
    bool ok;
    uint64_t value;
  } cases[] = {
      {"0", 10, 0, 10, true, 0},
      {"10", 10, 0, 10, true, 10},
      {"11", 10, 0, 10, false, 0},
      {"660", 8, 0, 0777, true, 0660},
      {"8", 8, 0, 0777, false, 0},
      {"ff", 16, 0, 255, true, 255},
      {"FF", 16, 0, 255, true, 255},
      {"", 10, 0, 10, false, 0},
      {"-1", 10, 0, 10, false, 0},
      {"+1", 10, 0, 10, false, 0},
      {" 1", 10, 0, 10, false, 0},
      {"0", 10, 1, 10, false, 0},
      {"18446744073709551615", 10, 0, UINT64_MAX, true, UINT64_MAX},
      {"18446744073709551616", 10, 0, UINT64_MAX, false, 0},
      {"99999999999999999999999", 10, 0, UINT64_MAX, false, 0},
      {"fffffffffffffffff", 16, 0, UINT64_MAX, false, 0},
  };
  for (const auto& c : cases) {
    uint64_t v = 0;
    EXPECT_EQ(parse_number(c.text, c.base, c.low, c.high, &v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  // The output is written only on success, so n keeps its 7.
  int n = 7;
  EXPECT_FALSE(parse_number("99999999999", 10, 0, 2147483647, &n));
  EXPECT_EQ(n, 7);
}

}  // namespace
}  // namespace kelpo::common
