// The door's suggestions after "not in the callbook": asked for only when
// the message file has a label 32, appended under it, and never in the way
// of the turn when the service answers badly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/board_fixture.h"

namespace kelpo::testing {
namespace {

std::string text_answer(const std::string& text) {
  return text + std::string(1, '\0');
}

// The numbered test messages with a label 32 of its own, the last line of
// block 1, so that every block keeps its number.
std::string messages_with_label_32(const std::string& label) {
  std::string m = numbered_message_file();
  m.insert(m.find("RACES\n") + 6, label + "\n");
  return m;
}

int suggestion_requests(fake_service& s) {
  int n = 0;
  for (const auto& r : s.requests()) n += r.ax == 4;
  return n;
}

TEST(suggestions, after_no_match_under_label_32) {
  const std::string none(1, '\0');
  const struct {
    const char* name;
    std::string messages;  // the message file
    std::string answer;    // to the query
    std::string suggestions;
    std::string out;
    int asked;  // requests for suggestions
  } cases[] = {
      {"two suggestions", messages_with_label_32("Similar:"),
       text_answer("NO MATCH"), text_answer("Q1ABC Q1ABE"),
       "<B11>\nSimilar: Q1ABC Q1ABE\n", 1},
      {"none", messages_with_label_32("Similar:"), text_answer("NO MATCH"),
       none, "<B11>\n", 1},
      {"label with escapes and a comment",
       messages_with_label_32("Like $U's ; note"), text_answer("NO MATCH"),
       text_answer("Q1ABC"), "<B11>\nLike ALICE's  Q1ABC\n", 1},
      {"no end mark in the answer", messages_with_label_32("Similar:"),
       text_answer("NO MATCH"), "Q1ABC", "<B11>\nSimilar: Q1ABC\n", 1},
      // A service that knows no suggestions closes the connection, as the
      // service does on any unknown request: the turn ends as before.
      {"answer longer than the record", messages_with_label_32("Similar:"),
       text_answer("NO MATCH"), std::string(300, 'Q'), "<B11>\n", 1},
      // Label 32 blank: the first line of the next block, as in message
      // files made before suggestions.
      {"label 32 blank", messages_with_label_32(""), text_answer("NO MATCH"),
       text_answer("Q1ABC"), "<B11>\n", 0},
      {"only 31 labels", "Jan\nFeb\n#\n<B2>\n#\n<B3>\n#\n<B4>\n",
       text_answer("NO MATCH"), text_answer("Q1ABC"), "", 0},
      {"not after another status", messages_with_label_32("Similar:"),
       text_answer("Could not find the callbook CD-ROM in drive D:"),
       text_answer("Q1ABC"), "<B10>\n", 0},
      {"not after a record", messages_with_label_32("Similar:"),
       std::string("\xb5Q1ABD\xce", 7) + '\0', text_answer("Q1ABC"),
       "\nQ1ABD   \n\n\nTestland\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    board b;
    b.write("MSG.TXT", c.messages);
    fake_service s(b.dir.path());
    s.answers = {c.answer};
    s.suggestions = c.suggestions;
    s.start();
    const run_result r = b.run({"1", "1", "2", "0", "q1abd"});
    EXPECT_EQ(r.out, crlf(c.out + "<B4>\n"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(suggestion_requests(s), c.asked);
    for (const auto& q : s.requests()) {
      if (q.ax == 4) {
        EXPECT_EQ(q.key, std::string("Q1ABD\0", 6));
      }
    }
  }
}

TEST(suggestions, for_a_replacing_call_not_in_the_callbook) {
  board b;
  b.write("MSG.TXT", messages_with_label_32("Similar:"));
  fake_service s(b.dir.path());
  s.answers = {field_record({{181, "Q1ABD"}, {183, "X"}, {186, "NOW Q1ABE"}}),
               text_answer("NO MATCH")};
  s.suggestions = text_answer("Q1ABC Q1ABF");
  s.start();
  const run_result r = b.run({"1", "1", "2", "0", "q1abd"});
  EXPECT_EQ(r.out, crlf("<B12>\n<B11>\nSimilar: Q1ABC Q1ABF\n<B4>\n"));
  ASSERT_EQ(suggestion_requests(s), 1);
  // The service is asked about the call it was sent to last.
  EXPECT_EQ(s.requests().back().key, std::string("Q1ABE\0", 6));
}

}  // namespace
}  // namespace kelpo::testing
