// End-to-end tests of a lookup turn: the real door against a service the
// test plays itself, byte for byte.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <string>
#include <vector>

#include "service/protocol.h"
#include "testing/board_fixture.h"

namespace kelpo::testing {
namespace {

std::string text_answer(const std::string& text) { return text + std::string(1, '\0'); }

const std::string k_club = field_record(
    {{181, "Q1AW"}, {182, "A"}, {183, "C"}, {184, "JOHN"}, {185, "Q"}, {186, "PUBLIC"}});

TEST(lookup, report_of_a_club_record) {
  board b;
  fake_service s(b.dir.path());
  s.answers = {k_club};
  s.start();
  run_result r = b.run({"1", "3", "2", "17", "q1aw"});
  EXPECT_EQ(r.out, crlf("\nQ1AW   A   Club \nJOHN Q. PUBLIC \n\nTestland\n<B4>\n"));
  EXPECT_EQ(r.status, 1);
  auto req = s.requests();
  ASSERT_EQ(req.size(), 3u);
  // The drive is the first character of the upper-cased CD-ROM path, '.'.
  EXPECT_EQ(req[0].ax, 1);
  EXPECT_EQ(req[0].bx, ('.' - 'A') & 0xffff);
  EXPECT_EQ(req[1].ax, 2);
  EXPECT_EQ(req[1].dx, 200);
  EXPECT_EQ(req[2].ax, 3);
  EXPECT_EQ(req[2].dx, 5);
  EXPECT_EQ(req[2].key, std::string("Q1AW\0", 5));
}

TEST(lookup, report_layout_cases) {
  const struct {
    const char* name;
    std::vector<std::pair<int, std::string>> fields;
    std::string body;  // between the leading newline and the country line
  } cases[] = {
      {"middle of two", {{181, "Q1AW"}, {184, "JOHN"}, {185, "QX"}, {186, "PUBLIC"}},
       "Q1AW   \nJOHN QX PUBLIC \n\n"},
      {"military, suffix", {{181, "Q1AW"}, {182, "E"}, {183, "M"}, {186, "CAMP"}, {187, "Jr"}},
       "Q1AW   E   Military \nCAMP Jr\n\n"},
      {"races", {{181, "Q1AW"}, {183, "R"}}, "Q1AW      RACES \n\n\n"},
      {"other type", {{181, "Q1AW"}, {183, "Z"}}, "Q1AW   \n\n\n"},
      {"city state zip",
       {{181, "Q1AW"}, {191, "ANYTOWN"}, {192, "CT"}, {193, "061"}},
       "Q1AW   \n\nANYTOWN, CT  061\n"},
      {"city alone", {{181, "Q1AW"}, {191, "ANYTOWN"}}, "Q1AW   \n\nANYTOWN  \n"},
      {"state alone", {{181, "Q1AW"}, {192, "CT"}}, "Q1AW   \n\nCT  \n"},
      {"street attention box",
       {{181, "Q1AW"}, {188, "1 Main St"}, {189, "Attn Ops"}, {190, "44"}},
       "Q1AW   \n\n1 Main St\nAttn OpsAttn \n44Box \n\n"},
      {"duplicate marker", {{181, "Q1AW"}, {186, "FIRST"}, {186, "SECOND"}},
       "Q1AW   \nFIRST \n\n"},
  };
  for (const auto& c : cases) {
    board b;
    fake_service s(b.dir.path());
    s.answers = {field_record(c.fields)};
    s.start();
    run_result r = b.run({"1", "3", "2", "0", "q1aw"});
    EXPECT_EQ(r.out, crlf("\n" + c.body + "Testland\n<B4>\n")) << c.name;
  }
}

TEST(lookup, status_answers) {
  const struct {
    std::string answer;
    std::string out;
  } cases[] = {
      {text_answer("NO MATCH"), "<B11>\n"},
      {text_answer("NO MATCHES FOUND"), "<B11>\n"},
      {text_answer("No match"), "<B13>\n"},
      {text_answer("Could not find the callbook CD-ROM in drive ?:"), "<B10>\n"},
      {text_answer("Could not find the callbook CD-ROM in"), "<B10>\n"},
      {text_answer("Could not find the callbook CD-ROM"), "<B13>\n"},
      {text_answer(""), "<B13>\n"},
      {field_record({{181, "Q1AW"}, {183, "D"}}), "<B17>\n"},
      {field_record({{181, "Q1AW"}, {183, "L"}}), "<B18>\n"},
  };
  for (const auto& c : cases) {
    board b;
    // The directory is on but its files are missing: a status message
    // never reaches the directory search.
    b.configure("YES", "YES");
    fake_service s(b.dir.path());
    s.answers = {c.answer};
    s.start();
    run_result r = b.run({"1", "1", "2", "0", "Q1AW"});
    EXPECT_EQ(r.out, crlf(c.out + "<B4>\n")) << c.answer;
    EXPECT_EQ(r.status, 1);
  }
}

TEST(lookup, replacement_lookup_uses_the_new_key) {
  board b;
  b.configure("YES", "NO");
  b.write("countrys",
          "Q1ABC Q1ABD New country\n"
          "A     ZZZ   Elsewhere\n");
  b.directory({{"Q1ABCD", 1}}, {"unused", "new holder's note"});
  fake_service s(b.dir.path());
  s.answers = {field_record({{181, "OLDCAL"}, {183, "X"}, {186, "NOW Q1ABCDE"}}),
               field_record({{181, "Q1ABCDE"}, {184, "ANN"}})};
  s.start();
  run_result r = b.run({"1", "1", "2", "0", "oldcal"});
  EXPECT_EQ(r.out, crlf("<B12>\n\nQ1ABCDE   \nANN \n\nNew country\nDir new holder's note\n<B4>\n"));
  auto req = s.requests();
  ASSERT_EQ(req.size(), 4u);  // drive, buffer, two queries
  EXPECT_EQ(req[3].ax, 3);
  EXPECT_EQ(req[3].key, std::string("Q1ABCD\0", 7));
}

TEST(lookup, replacement_edge_cases) {
  const struct {
    const char* name;
    std::vector<std::string> answers;
    std::string out;
    size_t queries;
  } cases[] = {
      {"second answer is a status",
       {field_record({{183, "X"}, {186, "NOW Q2XYZ"}}), text_answer("NO MATCH")},
       "<B12>\n<B11>\n", 2},
      // The new call's own type is examined once: a deceased holder or a
      // withheld listing is never shown through the old call.
      {"new holder deceased",
       {field_record({{183, "X"}, {186, "Q2XYZ"}}),
        field_record({{181, "Q2XYZ"}, {183, "D"}})},
       "<B12>\n<B17>\n", 2},
      {"new holder's listing withheld",
       {field_record({{181, "Q3OLD"}, {183, "X"}, {186, "NOW Q2XYZ"}}),
        field_record({{181, "Q2XYZ"}, {183, "L"}, {184, "PAT"},
                      {188, "1 HIDDEN LANE"}, {191, "NOWHERE"}})},
       "<B12>\n<B18>\n", 2},
      // A new call that is replaced in turn is reported as it stands: one
      // hop, never a loop.
      {"new call replaced too",
       {field_record({{181, "Q3OLD"}, {183, "X"}, {186, "NOW Q2XYZ"}}),
        field_record({{181, "Q2XYZ"}, {183, "X"}, {186, "NOW Q3OLD"}})},
       "<B12>\n\nQ2XYZ   \nNOW Q3OLD \n\nTestland\n", 2},
      // No readable field 186: reported as it stands, one query only.
      {"no field 186", {field_record({{181, "Q3OLD"}, {183, "X"}})},
       "\nQ3OLD   \n\n\nTestland\n", 1},
      {"field 186 ends in a blank",
       {field_record({{183, "X"}, {186, "NOW "}}), text_answer("NO MATCH")},
       "<B12>\n<B11>\n", 2},
  };
  for (const auto& c : cases) {
    board b;
    fake_service s(b.dir.path());
    s.answers = c.answers;
    s.start();
    run_result r = b.run({"1", "1", "2", "0", "Q3OLD"});
    EXPECT_EQ(r.out, crlf(c.out + "<B4>\n")) << c.name;
    size_t queries = 0;
    for (const auto& q : s.requests()) queries += q.ax == 3;
    EXPECT_EQ(queries, c.queries) << c.name;
  }
}

// When the new call's query gets no answer (the service goes away, or
// stalls past the run's budget), the old record is nobody's report: the
// caller is told the callbook is not available.
TEST(lookup, replacement_without_an_answer_is_block_10) {
  const std::string replaced =
      field_record({{181, "Q3OLD"}, {183, "X"}, {184, "OLD"},
                    {186, "NOW Q2XYZ"}, {188, "1 OLD ROAD"}});
  for (const bool stall : {false, true}) {
    SCOPED_TRACE(stall ? "stalls" : "goes away");
    board b;
    fake_service s(b.dir.path());
    if (stall) {
      s.answers = {replaced};
      s.behaviour = fake_service::mode::stall_on_query;
      s.answered_before_stall = 1;
    } else {
      s.raw_answers = {wire::framed_answer(replaced)};
    }
    s.start();
    run_result r = b.run({"1", "1", "2", "0", "Q3OLD"});
    EXPECT_EQ(r.out, crlf("<B12>\n<B10>\n<B4>\n"));
    EXPECT_EQ(r.status, 1);
  }
}

TEST(lookup, extended_report) {
  board b;
  b.configure("NO", "YES");
  fake_service s(b.dir.path());
  s.answers = {field_record({{181, "Q1AW"},
                             {194, "20200105"},
                             {195, "20201305"},
                             {196, "2031"},
                             {198, "Q9OLD"},
                             {199, "G"},
                             {202, "Active"},
                             {205, "FN31"}})};
  s.start();
  run_result r = b.run({"1", "1", "2", "0", "Q1AW"});
  EXPECT_EQ(r.out, crlf("\nQ1AW   \n\n\nTestland\n\n"
                        "Granted Jan 5 2020\n"
                        "Effective \n"
                        "Expires \n"
                        "<B7>\nPrev Q9OLD\n"
                        "PrevClass G\n"
                        "Status Active\n"
                        "Grid FN31\n"
                        "<B4>\n"));
}

TEST(lookup, dates) {
  const struct {
    const char* date;
    const char* shown;
  } cases[] = {
      {"20200105", "Jan 5 2020"},
      {"19991231", "Dec 31 1999"},
      {"20200100", "Jan 0 2020"},
      {"20200199", "Jan 99 2020"},
      {"20201305", ""},
      {"20200005", ""},
      {"2020", ""},
      {"20203", "Mar 0 2020"},
      {"202002", "Feb 0 2020"},
      {"2020 2 7", "Feb 7 2020"},
      {"20", ""},
  };
  for (const auto& c : cases) {
    board b;
    b.configure("NO", "YES");
    fake_service s(b.dir.path());
    s.answers = {field_record({{181, "Q1AW"}, {194, c.date}})};
    s.start();
    run_result r = b.run({"1", "1", "2", "0", "Q1AW"});
    EXPECT_EQ(r.out, crlf(std::string("\nQ1AW   \n\n\nTestland\n\nGranted ") + c.shown +
                          "\n<B4>\n"))
        << c.date;
  }
}

TEST(lookup, service_absent_gives_the_directory_text_only) {
  board b;
  b.configure("YES", "YES");
  b.directory({{"Q1AW", 0}}, {"A note about Q1AW"});
  run_result r = b.run({"1", "1", "2", "0", "q1aw"});
  EXPECT_EQ(r.out, crlf("Dir A note about Q1AW\n<B4>\n"));
  // Turn 0: block 3 first, no prompt, status 0.
  r = b.run({"1", "0", "2", "0", "q1aw", "x"});
  EXPECT_EQ(r.out, crlf("<B3>\nDir A note about Q1AW\n"));
  EXPECT_EQ(r.status, 0);
  // Not in the directory: the callbook is not available.
  r = b.run({"1", "1", "2", "0", "q2aw"});
  EXPECT_EQ(r.out, crlf("<B10>\n<B4>\n"));
}

// Leaves a socket file at `path` that nobody listens on.
void leave_dead_socket(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
  close(fd);
}

TEST(lookup, unreachable_service_says_the_callbook_is_not_available) {
  enum how { no_socket, refused, no_permission, no_greeting };
  const struct {
    const char* name;
    how way;
  } cases[] = {{"no socket", no_socket},
               {"refused", refused},
               {"permission denied", no_permission},
               {"no greeting", no_greeting}};
  for (const auto& c : cases) {
    if (c.way == no_permission && geteuid() == 0) continue;  // root connects anyway
    board b;
    fake_service s(b.dir.path());
    s.behaviour = fake_service::mode::silent;
    std::string sock = b.dir.file("int66.sock");
    if (c.way == refused) leave_dead_socket(sock);
    if (c.way == no_permission || c.way == no_greeting) s.start();
    if (c.way == no_permission) chmod(sock.c_str(), 0);
    run_result r = b.run({"1", "1", "2", "0", "Q1AW"});
    EXPECT_EQ(r.out, crlf("<B10>\n<B4>\n")) << c.name;
    EXPECT_EQ(r.status, 1) << c.name;
  }
}

TEST(lookup, directory_searched_by_the_call_the_report_shows) {
  // A portable or prefixed call finds the plain call's note: the directory
  // is searched by field 181 of the answer.
  // The country still follows the key as typed.
  const struct {
    const char* typed;
    const char* country;
  } cases[] = {{"q1aw/p", "Testland"}, {"W1/Q1AW", "Elsewhere"}, {"Q1AW", "Testland"}};
  for (const auto& [typed, country] : cases) {
    board b;
    b.configure("YES", "NO");
    b.directory({{"Q1AW", 0}}, {"A note about Q1AW"});
    fake_service s(b.dir.path());
    s.answers = {field_record({{181, "Q1AW"}, {184, "ANN"}})};
    s.start();
    run_result r = b.run({"1", "1", "2", "0", typed});
    EXPECT_EQ(r.out, crlf("\nQ1AW   \nANN \n\n" + std::string(country) +
                          "\nDir A note about Q1AW\n<B4>\n"))
        << typed;
  }
  // Without a field 181 the key as typed is searched.
  board b;
  b.configure("YES", "NO");
  b.directory({{"Q1AW/P", 0}}, {"portable note"});
  fake_service s(b.dir.path());
  s.answers = {field_record({{184, "ANN"}})};
  s.start();
  EXPECT_EQ(b.run({"1", "1", "2", "0", "Q1AW/P"}).out,
            crlf("\n   \nANN \n\nTestland\nDir portable note\n<B4>\n"));
}

TEST(lookup, packet_mailbox_white_pages_give_the_home_mailbox) {
  const std::string home = "Q0BBS.#BRF.QQ.NA";
  const std::string report = "\nQ1ABC   \nANN PUB$$LIC \n\nTestland\n";
  const std::string other = "\nQ7NEW   \nANN PUB$$LIC \n\nTestland\n";
  const std::string empty = "\nQ2EMP   \nANN PUB$$LIC \n\nTestland\n";
  const struct {
    const char* name;
    size_t record_size;
    bool service;
    const char* typed;
    std::string out;
  } cases[] = {
      {"64-bit records", 202, true, "q1abc", report + "Dir " + home + "\n"},
      {"32-bit records", 194, true, "Q1ABC", report + "Dir " + home + "\n"},
      {"portable call", 202, true, "Q1ABC/P", report + "Dir " + home + "\n"},
      {"service absent", 202, false, "Q1ABC", "Dir " + home + "\n"},
      {"not in the white pages", 202, true, "Q7NEW", other},
      {"neither", 202, false, "Q7NEW", "<B10>\n"},
      {"empty home mailbox", 202, true, "Q2EMP", empty},
  };
  for (const auto& c : cases) {
    board b;
    b.configure("YES", "NO");
    b.write("SYS.TXT", keyed_system_file("."));
    std::string wp;
    for (int i = 0; i < 30; ++i) {
      wp +=
          white_pages_record(std::string("Q").append(std::to_string(i)) + "ZZ",
                             "X", "Q9BBS", c.record_size);
    }
    wp += white_pages_record("Q2EMP", "Emma", "", c.record_size);
    wp += white_pages_record("Q1ABC", "Ann", home, c.record_size);
    b.write("wp.sys", wp);
    unlink(b.dir.file("WP.SYS").c_str());
    unlink(b.dir.file("WP_SYS.NDX").c_str());
    fake_service s(b.dir.path());
    std::string call = c.typed;
    if (call == "Q1ABC/P" || call == "q1abc") call = "Q1ABC";
    s.answers = {field_record({{181, call}, {184, "ANN"}, {186, "PUB$LIC"}})};
    if (c.service) s.start();
    run_result r = b.run({"Q5USR-0", "1", "0", "0", c.typed});
    EXPECT_EQ(r.out, crlf(c.out + "<B4>\n")) << c.name;
  }
}

// A mailbox board whose white pages are missing (or whose KELPO.CFG names
// a wrong folder) keeps its reports: the white pages only add a note, and
// the index it never writes is not asked for.
TEST(lookup, packet_mailbox_without_white_pages_keeps_the_report) {
  for (const bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "wp.sys is a pipe" : "no wp.sys");
    board b;
    b.configure("YES", "NO");
    b.write("SYS.TXT", keyed_system_file("."));
    unlink(b.dir.file("WP.SYS").c_str());
    unlink(b.dir.file("WP_SYS.NDX").c_str());
    if (fifo) {
      ASSERT_EQ(mkfifo(b.dir.file("wp.sys").c_str(), 0644), 0);
    }
    fake_service s(b.dir.path());
    s.answers = {field_record({{181, "Q1ABC"}, {184, "ANN"}})};
    s.start();
    run_result r = b.run({"Q5USR-0", "1", "0", "0", "Q1ABC"});
    EXPECT_EQ(r.out, crlf("\nQ1ABC   \nANN \n\nTestland\n<B4>\n"));
    EXPECT_EQ(r.status, 1);
  }
}

TEST(lookup, positional_board_keeps_its_index_and_single_dollars) {
  // A board with a positional system file and no index: the missing index
  // is fatal as it always was, whatever WP.SYS holds.
  board b;
  b.configure("YES", "NO");
  b.write("WP.SYS", white_pages_record("Q1ABC", "Ann", "Q0BBS", 202));
  fake_service s(b.dir.path());
  const std::string answer = field_record({{181, "Q1ABC"}, {186, "PUB$LIC"}});
  s.answers = {answer, answer};
  s.start();
  EXPECT_EQ(b.run({"Q5USR-0", "1", "0", "0", "Q1ABC"}).out, crlf("Cannot open ./WP_SYS.NDX\n"));
  b.configure("NO", "NO");
  EXPECT_EQ(b.run({"Q5USR-0", "1", "0", "0", "Q1ABC"}).out,
            crlf("\nQ1ABC   \nPUB$LIC \n\nTestland\n<B4>\n"));
}

TEST(lookup, directory_record_beyond_the_data_file) {
  board b;
  b.configure("YES", "NO");
  // The directory adds nothing, and the service is absent.
  b.directory({{"Q1AW", 3}}, {"zero", "one"});
  EXPECT_EQ(b.run({"1", "1", "2", "0", "Q1AW"}).out, crlf("<B10>\n<B4>\n"));
  b.directory({{"Q1AW", -1}}, {"zero"});
  EXPECT_EQ(b.run({"1", "1", "2", "0", "Q1AW"}).out, crlf("<B10>\n<B4>\n"));
}

TEST(lookup, fatal_messages_leave_the_reply_unprinted) {
  const struct {
    const char* name;
    const char* removed;
    bool service;
    std::string out;
  } cases[] = {
      {"countrys", "countrys", true, "Error opening file ./countrys\n"},
      {"index", "WP_SYS.NDX", true, "Cannot open ./WP_SYS.NDX\n"},
      {"index, no service", "WP_SYS.NDX", false, "Cannot open ./WP_SYS.NDX\n"},
      {"data", "WP.SYS", true, "Cannot open ./WP.SYS\n"},
  };
  for (const auto& c : cases) {
    board b;
    b.configure("YES", "NO");
    b.directory({{"Q1AW", 0}}, {"note"});
    unlink(b.dir.file(c.removed).c_str());
    fake_service s(b.dir.path());
    s.answers = {k_club};
    if (c.service) s.start();
    run_result r = b.run({"1", "1", "2", "0", "Q1AW"});
    EXPECT_EQ(r.out, crlf(c.out)) << c.name;
    EXPECT_EQ(r.status, 0) << c.name;
  }
}

// The index is searched while the service's answer travels; a failure to
// open it ends the turn only where the search by the shown call comes, and
// after the report's own failures.
TEST(lookup, a_missing_index_counts_only_where_it_is_searched) {
  const struct {
    const char* name;
    const char* typed;
    std::string answer;
    bool countrys;
    std::string out;
    int status;
  } cases[] = {
      {"no match: no search", "Q1AW", text_answer("NO MATCH"), true, "<B11>\n<B4>\n", 1},
      {"deceased: no search", "Q1AW", field_record({{181, "Q1AW"}, {183, "D"}}), true,
       "<B17>\n<B4>\n", 1},
      {"found", "Q1AW", k_club, true, "Cannot open ./WP_SYS.NDX\n", 0},
      {"found by its plain call", "Q1AW/P", k_club, true, "Cannot open ./WP_SYS.NDX\n", 0},
      {"the report's failure first", "Q1AW", k_club, false,
       "Error opening file ./countrys\n", 0},
  };
  for (const auto& c : cases) {
    board b;
    b.configure("YES", "NO");
    b.directory({{"Q1AW", 0}}, {"note"});
    unlink(b.dir.file("WP_SYS.NDX").c_str());
    if (!c.countrys) unlink(b.dir.file("countrys").c_str());
    fake_service s(b.dir.path());
    s.answers = {c.answer};
    s.start();
    run_result r = b.run({"1", "1", "2", "0", c.typed});
    EXPECT_EQ(r.out, crlf(c.out)) << c.name;
    EXPECT_EQ(r.status, c.status) << c.name;
  }
}

TEST(lookup, misbehaving_services_still_end_the_turn) {
  // A 200-byte text with no end mark, and a record whose fields run to the
  // buffer's end.
  std::string full_text(200, 'A');
  std::string open_record = std::string("\xb5Q1AW\xb6", 6) + std::string(194, 'B');
  std::string last_field_open = std::string("\xb5Q1AW\xbaPUBLIC", 12) + std::string(1, '\0');
  const struct {
    const char* name;
    fake_service::mode mode;
    std::string greeting;
    std::vector<std::string> answers;
    std::vector<std::string> raw;
    std::string out;
  } cases[] = {
      // Absent: the directory text only.
      {"wrong greeting", fake_service::mode::normal, "CALLTSX", {}, {}, "Dir note\n"},
      {"short greeting", fake_service::mode::normal, "CALL", {}, {}, "Dir note\n"},
      {"no greeting", fake_service::mode::silent, "", {}, {}, "Dir note\n"},
      // Present, but the answers never arrive: the reply record stays empty.
      {"closes after greeting", fake_service::mode::close_after_greeting, "CALLTSR",
       {}, {}, "<B13>\n"},
      {"stalls on the query", fake_service::mode::stall_on_query, "CALLTSR", {}, {},
       "<B13>\n"},
      {"answer cut short", fake_service::mode::normal, "CALLTSR", {},
       {std::string("\x09\x00NO M", 6)}, "<B13>\n"},
      {"answer longer than the record", fake_service::mode::normal, "CALLTSR", {},
       {std::string("\xc9\x00", 2) + std::string(201, 'N')}, "<B13>\n"},
      {"text without end mark", fake_service::mode::normal, "CALLTSR", {full_text}, {},
       "<B13>\n"},
      {"record without end mark", fake_service::mode::normal, "CALLTSR",
       {open_record}, {}, "\nQ1AW   \n\n\nTestland\nDir note\n"},
      {"last field runs into the end mark", fake_service::mode::normal, "CALLTSR",
       {last_field_open}, {}, "\nQ1AW   \n\n\nTestland\nDir note\n"},
  };
  for (const auto& c : cases) {
    board b;
    b.configure("YES", "NO");
    b.directory({{"Q1AW", 0}}, {"note"});
    fake_service s(b.dir.path());
    s.behaviour = c.mode;
    s.greeting = c.greeting;
    s.answers = c.answers;
    s.raw_answers = c.raw;
    s.start();
    run_result r = b.run({"1", "1", "2", "0", "Q1AW"});
    EXPECT_EQ(r.out, crlf(c.out + "<B4>\n")) << c.name;
    EXPECT_EQ(r.status, 1) << c.name;
  }
}

TEST(lookup, calls_go_to_the_configured_vector) {
  board b;
  b.write("KELPO.CFG", "103\nSYS.TXT\n.\n./\nNO\nNO\nMSG.TXT\n");
  fake_service detect(b.dir.path(), 0x66);
  fake_service calls(b.dir.path(), 0x67);
  calls.answers = {k_club};
  detect.start();
  calls.start();
  run_result r = b.run({"1", "1", "2", "0", "Q1AW"});
  EXPECT_EQ(r.out, crlf("\nQ1AW   A   Club \nJOHN Q. PUBLIC \n\nTestland\n<B4>\n"));
  EXPECT_TRUE(detect.requests().empty());
  EXPECT_EQ(calls.requests().size(), 3u);
  // Only vector 66 hex is looked at for detection.
  board b2;
  b2.write("KELPO.CFG", "103\nSYS.TXT\n.\n./\nNO\nNO\nMSG.TXT\n");
  fake_service only_calls(b2.dir.path(), 0x67);
  only_calls.answers = {k_club};
  only_calls.start();
  EXPECT_EQ(b2.run({"1", "1", "2", "0", "Q1AW"}).out, crlf("<B10>\n<B4>\n"));
  EXPECT_TRUE(only_calls.requests().empty());
}

TEST(lookup, the_service_lives_beside_the_configuration_file) {
  board b;
  std::string cfg = read_file(b.dir.file("KELPO.CFG"));
  unlink(b.dir.file("KELPO.CFG").c_str());
  b.write("etc/KELPO.CFG", cfg);
  b.path_env = b.dir.file("etc");
  fake_service s(b.dir.file("etc"));
  s.answers = {k_club};
  s.start();
  EXPECT_EQ(b.run({"1", "1", "2", "0", "Q1AW"}).out,
            crlf("\nQ1AW   A   Club \nJOHN Q. PUBLIC \n\nTestland\n<B4>\n"));
}

TEST(lookup, long_keys_and_a_full_reply) {
  board b;
  // Labels of 200 characters make the extended report longer than the
  // reply can hold: it stops at 511 characters.
  std::string msg = "#\n";
  for (int i = 1; i <= 31; ++i) msg += std::string(200, static_cast<char>('a' + i % 26)) + "\n";
  msg += "#\nB2\n#\nB3\n#\n<B4>\n";
  b.write("MSG.TXT", msg);
  b.configure("NO", "YES");
  fake_service s(b.dir.path());
  s.answers = {field_record({{181, "Q1AW"}, {199, "G"}, {200, "T"}, {201, "F"}, {202, "S"}})};
  s.start();
  std::string word(300, 'k');
  run_result r = b.run({"1", "1", "2", "0", word});
  ASSERT_EQ(r.status, 1);
  std::string reply = r.out.substr(0, r.out.size() - crlf("<B4>\n").size());
  size_t lf = 0;
  for (char c : reply) lf += c == '\n';
  EXPECT_EQ(reply.size() - lf, 511u);  // LF went out as CR LF
  // The command text keeps its first 81 characters.
  auto req = s.requests();
  ASSERT_EQ(req.size(), 3u);
  EXPECT_EQ(req[2].key, std::string(81, 'K') + std::string(1, '\0'));
}

}  // namespace
}  // namespace kelpo::testing
