// Patterns in the door: searched only where the message file has label 39,
// refused unasked when too broad, and the service's answer shown as a
// count and rows of call signs that fit the screen, whatever it sends.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "testing/board_fixture.h"

namespace kelpo::testing {
namespace {

std::string text_answer(const std::string& text) {
  return text + std::string(1, '\0');
}

// The numbered test messages with labels 32 to 42 at the end of block 1,
// so that every block keeps its number; 33 to 38 blank.
std::string messages_with_patterns(const std::string& label_39 = "Match:") {
  std::string m = numbered_message_file();
  m.insert(m.find("RACES\n") + 6,
           "Similar:\n\n\n\n\n\n\n" + label_39 +
               "\nNarrow it ; a comment\nBroad\nNone\n");
  return m;
}

int requests_of(fake_service& s, int ax) {
  int n = 0;
  for (const auto& r : s.requests()) n += r.ax == ax;
  return n;
}

std::string calls(int n, const std::string& stem) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    s += " " + stem + static_cast<char>('A' + i % 26);
  }
  return s;
}

TEST(patterns, searched_and_shown_in_rows) {
  const std::string none(1, '\0');
  const struct {
    const char* name;
    std::string word;
    std::string answer;  // to the pattern
    std::string out;
    int asked;  // patterns sent
  } cases[] = {
      {"three", "q1ab*", text_answer("3 Q1AB Q1ABE Q1ABC"),
       "\nMatch: 3\nQ1AB   Q1ABE  Q1ABC\n", 1},
      // Ten of six characters to a row: 78 columns.
      {"24 of 30", "Q?AB*", text_answer("30" + calls(24, "Q1ABC")),
       "\nMatch: 30\nQ1ABCA  Q1ABCB  Q1ABCC  Q1ABCD  Q1ABCE  Q1ABCF  Q1ABCG  "
       "Q1ABCH  Q1ABCI  Q1ABCJ\n"
       "Q1ABCK  Q1ABCL  Q1ABCM  Q1ABCN  Q1ABCO  Q1ABCP  Q1ABCQ  Q1ABCR  "
       "Q1ABCS  Q1ABCT\n"
       "Q1ABCU  Q1ABCV  Q1ABCW  Q1ABCX\nNarrow it\n",
       1},
      {"cut short", "*ABC", text_answer("7+ Q1ABC QA1ABC"),
       "\nMatch: 7+\nQ1ABC   QA1ABC\nNarrow it\n", 1},
      {"fewer shown than match", "*ABC", text_answer("3 Q1ABC"),
       "\nMatch: 3\nQ1ABC\nNarrow it\n", 1},
      {"long call signs, fewer to a row", "Q1*",
       text_answer("5" + calls(5, "Q1ABCDEFGHIJKLM")),
       "\nMatch: 5\nQ1ABCDEFGHIJKLMA  Q1ABCDEFGHIJKLMB  Q1ABCDEFGHIJKLMC  "
       "Q1ABCDEFGHIJKLMD\nQ1ABCDEFGHIJKLME\n",
       1},
      {"none", "*XYZ", text_answer("0"), "\nNone\n", 1},
      {"a count past any number", "*XYZ",
       text_answer("99999999999999999999999 Q1XYZ"),
       "\nMatch: 99999999999999999999999\nQ1XYZ\nNarrow it\n", 1},
      {"nothing could be searched", "*ABC", none, "<B10>\n", 1},
      {"no count", "*ABC", text_answer("Q1ABC"), "<B13>\n", 1},
      {"a count run into a call", "*ABC", text_answer("3Q1ABC"), "<B13>\n",
       1},
      {"no end mark", "Q1AB*", "1 Q1ABC", "\nMatch: 1\nQ1ABC\n", 1},
      {"a control byte", "Q1AB*", text_answer("1 Q1\x1b[2J"),
       "\nMatch: 1\nQ1?[2J\n", 1},
      // Refused before the service is asked.
      {"star alone", "*", none, "\nBroad\n", 0},
      {"one letter", "q*", none, "\nBroad\n", 0},
      {"wildcards only", "??*?", none, "\nBroad\n", 0},
      // Not patterns: looked up as call signs.
      {"two words", "Q1AB* X", none, "<B11>\n", 0},
      {"help", "?", none, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    board b;
    b.write("MSG.TXT", messages_with_patterns());
    fake_service s(b.dir.path());
    s.patterns = c.answer;
    s.start();
    std::vector<std::string> args = {"1", "1", "2", "0"};
    std::istringstream words(c.word);
    for (std::string w; words >> w;) args.push_back(w);
    const run_result r = b.run(args);
    if (c.word == "?") {
      EXPECT_NE(r.out.find("<B5>"), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.out, crlf(c.out + "<B4>\n"));
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(requests_of(s, 5), c.asked);
    for (const auto& q : s.requests()) {
      if (q.ax == 5) {
        std::string key = c.word;
        for (char& ch : key) ch = static_cast<char>(toupper(ch));
        EXPECT_EQ(q.key, key + '\0');
        EXPECT_EQ(requests_of(s, 3), 0) << "no query beside the pattern";
      }
    }
  }
}

TEST(patterns, only_where_the_message_file_words_them) {
  // Without label 39 (or with it blank) a pattern is a call sign to look
  // up, as before there were patterns; "*" alone is a one-letter command.
  for (const std::string& messages :
       {numbered_message_file(), messages_with_patterns("")}) {
    board b;
    b.write("MSG.TXT", messages);
    fake_service s(b.dir.path());
    s.patterns = text_answer("1 Q1ABC");
    s.start();
    run_result r = b.run({"1", "1", "2", "0", "q1ab*"});
    EXPECT_EQ(r.out, crlf("<B11>\n<B4>\n"));
    r = b.run({"1", "1", "2", "0", "*"});
    EXPECT_EQ(r.out, crlf("<B4>\n"));
    EXPECT_EQ(requests_of(s, 5), 0);
    EXPECT_GE(requests_of(s, 3), 1);
    for (const auto& q : s.requests()) {
      if (q.ax == 3) {
        EXPECT_EQ(q.key, std::string("Q1AB*\0", 6));
      }
    }
  }
}

TEST(patterns, direct_lookup_and_no_service) {
  board b;
  b.write("MSG.TXT", messages_with_patterns());
  {
    // No service: the callbook is not available, but a pattern too broad
    // is still refused in the sysop's words.
    run_result r = b.run({"1", "1", "2", "0", "Q1AB*"});
    EXPECT_EQ(r.out, crlf("<B10>\n<B4>\n"));
    r = b.run({"1", "1", "2", "0", "*"});
    EXPECT_EQ(r.out, crlf("\nBroad\n<B4>\n"));
  }
  fake_service s(b.dir.path());
  s.patterns = text_answer("2 Q1ABC Q2ABC");
  s.start();
  // Turn 0's direct lookup takes a pattern too, and ends the door.
  const run_result r = b.run({"1", "0", "2", "0", "*abc", "more"});
  EXPECT_EQ(r.out, crlf("<B3>\n\nMatch: 2\nQ1ABC  Q2ABC\n"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(requests_of(s, 5), 1);
}

}  // namespace
}  // namespace kelpo::testing
