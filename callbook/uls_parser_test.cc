/*
 * Checks the callbook parser: how uls_scanner splits a text into records, mends or rejects broken
 * lines and reports problems, and how dates and call signs are converted. Scanner cases are rows
 * of a table, which run_case feeds through next() until it returns false, comparing records as
 * they come and the problem list afterwards. Further tests scan truncated buffers and compare a
 * scan fed in small pieces with one of the same text in memory. There piecewise_source supplies
 * the bytes and scan_all turns the result into one string to compare.
 */
#include "callbook/uls_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "callbook/uls_test_data.h"

namespace kelpo::callbook {
namespace {

// An EN line of 30 fields with the given street, city and zip.
std::string en_line(const std::string& usi, const std::string& street,
                    const std::string& city = "Penwick",
                    const std::string& tail = "|||000|0099000007|I||||||") {
  // The street lands in field 16, the city in 17 and the ZIP in 19. The tail supplies all that
  // follows the ZIP, so it sets the number of fields: the default ends with six '|' after field
  // 24, which gives 24 + 6 = 30, and a tail ending with three gives 27.
  return "EN|" + usi +
         "|||Q8ZZ|L|L99000007|Travers, Imogen|Imogen||Travers|||" + "||" +
         street + "|" + city + "|OH|43999" + tail;
}

// A case lists just the fields it cares about; the others go unchecked. Positions count from 1,
// and field 1 is the record type, such as "EN".
struct want_field {
  int pos;
  std::string text;
};
struct want_record {
  long line;
  std::vector<want_field> fields;
};

struct scan_case {
  const char* name;
  uls_file file;
  std::string input;
  std::vector<want_record> records;
  // Compared both with the problems kept and with the total count, so a case can list no more than
  // k_reported_problems lines; the test with eight bad lines covers what happens beyond that.
  std::vector<long> problem_lines;
};

void run_case(const scan_case& c) {
  // Adds the case name to a failure below, which would otherwise point at the same few lines for
  // the whole table.
  SCOPED_TRACE(c.name);
  line_problems problems;
  uls_scanner scanner(c.file, c.input, &problems);
  uls_record r;
  size_t n = 0;
  while (scanner.next(&r)) {
    // Must come before the index into c.records, which an extra record would overrun. A failed
    // ASSERT leaves run_case only, so the remaining cases still run.
    ASSERT_LT(n, c.records.size()) << "an extra record at line " << r.line;
    const want_record& w = c.records[n++];
    EXPECT_EQ(r.line, w.line);
    for (const want_field& f : w.fields) {
      EXPECT_EQ(std::string(r.field(f.pos)), f.text) << "field " << f.pos;
    }
  }
  // The loop catches extra records; this catches too few, when next() returns false early.
  EXPECT_EQ(n, c.records.size());
  std::vector<long> lines;
  for (const line_problem& p : problems.first) lines.push_back(p.line);
  EXPECT_EQ(lines, c.problem_lines);
  EXPECT_EQ(problems.count, static_cast<long>(c.problem_lines.size()));
}

// The cases pair each kind of damage with the fields after it, because a wrong repair shows up as
// shifted values: field 24 must still be "I" once a street has been mended.
TEST(uls_scanner, splits_records_and_mends_known_faults) {
  // Two good records, used around damaged text to show that scanning picks up again after it.
  const std::string a = en_line("1", "230 Birchwood Dr");
  const std::string b = en_line("2", "5 Oak St", "Dunlow");
  const scan_case cases[] = {
      {"CR LF and LF endings, empty last field",
       uls_file::en,
       a + "\r\n" + b + "\n",
       {{1, {{2, "1"}, {16, "230 Birchwood Dr"}, {24, "I"}, {30, ""}}},
        {2, {{2, "2"}, {17, "Dunlow"}}}},
       {}},
      {"no line end after the last record",
       uls_file::en,
       a + "\r\n" + b,
       {{1, {{2, "1"}}}, {2, {{2, "2"}, {24, "I"}}}},
       {}},
      {"blank lines are skipped",
       uls_file::en,
       "\r\n" + a + "\r\n\r\n\n" + b + "\r\n\r\n",
       {{2, {{2, "1"}}}, {5, {{2, "2"}}}},
       {}},
      {"older layout with 27 fields: missing ones are empty",
       uls_file::en,
       en_line("1", "1 Elm St", "Penwick", "|||000|0099000007|I|||") + "\r\n",
       {{1, {{16, "1 Elm St"}, {24, "I"}, {28, ""}, {30, ""}}}},
       {}},
      {"newer layout with extra fields at the end",
       uls_file::en,
       en_line("1", "1 Elm St", "Penwick", "|||000|0099000007|I|||||||X|Y|Z") +
           "\r\n",
       {{1, {{16, "1 Elm St"}, {23, "0099000007"}, {24, "I"}, {33, "Z"}}}},
       {}},
      {"record broken by CR CR LF is joined; the next still parses",
       uls_file::en,
       en_line("1", "12 Canyon Rd\r\r\nUnit 4", "Sorrel Gap") + "\r\n" + b +
           "\r\n",
       {{1,
         {{16, "12 Canyon Rd Unit 4"},
          {17, "Sorrel Gap"},
          {23, "0099000007"},
          {24, "I"}}},
        {3, {{2, "2"}}}},
       {}},
      {"record broken twice",
       uls_file::en,
       "EN|1|||Q8ZZ|L|L1|Travers, Imogen|Imogen||Travers|||||12 Canyon\r\r\n"
       "Rd\r\r\nUnit 4|Sorrel Gap|WY|82999|||000|0099000016|I||||||\r\n",
       {{1, {{16, "12 Canyon Rd Unit 4"}, {18, "WY"}, {24, "I"}}}},
       {}},
      {"broken in the last field",
       uls_file::am,
       "AM|9100002|||Q2XYZ|||2|Q1ABC|Y||||||||Alden R\r\r\nWhitcombe\r\n"
       "AM|9100003|||QK4MR|||4|Q9DEF|Y||||||||Harold\r\n",
       {{1, {{9, "Q1ABC"}, {18, "Alden R Whitcombe"}}}, {3, {{18, "Harold"}}}},
       {}},
      {"'|' typed into the street is kept in it",
       uls_file::en,
       en_line("1", "200 Dockside Rd | Slip 9", "Port Ellery") + "\r\n",
       {{1,
         {{16, "200 Dockside Rd | Slip 9"},
          {17, "Port Ellery"},
          {18, "OH"},
          {23, "0099000007"},
          {24, "I"}}}},
       {}},
      {"'|' typed into the attention line",
       uls_file::en,
       "EN|9100002|||Q2XYZ|L|L99000002|Hilltop Club||||||||400 Quarry Rd|"
       "Brambleton Falls|VT|059991234||Attn A | B Whitcombe|000|0099000002|"
       "B||||||\r\n",
       {{1, {{21, "Attn A | B Whitcombe"}, {23, "0099000002"}, {24, "B"}}}},
       {}},
      // Joined to the PO box before it or to the text after it, both pieces
      // hold text and neither '|' is set off by a blank: the later field
      // takes it.
      {"'|' between two texts of equal likelihood goes to the later field",
       uls_file::en,
       "EN|9100002|||Q2XYZ|L|L99000002|Hilltop Club||||||||400 Quarry Rd|"
       "Brambleton Falls|VT|059991234|123|Attn|Whitcombe|000|0099000002|"
       "B||||||\r\n",
       {{1,
         {{16, "400 Quarry Rd"},
          {20, "123"},
          {21, "Attn|Whitcombe"},
          {22, "000"},
          {23, "0099000002"},
          {24, "B"}}}},
       {}},
      {"'|' typed into a certifier's name of HD",
       uls_file::hd,
       "HD|9100001|0099100001||Q1ABC|A|HA|06/15/2020|06/15/2030||||||||||N|||"
       "|||||||N||Alden|R|White|combe||||||||||07/01/2020|06/15/2020||||||"
       "|||||||||\r\n",
       {{1,
         {{5, "Q1ABC"},
          {6, "A"},
          {33, "White|combe"},
          {43, "07/01/2020"},
          {44, "06/15/2020"}}}},
       {}},
      {"two stray '|' cannot be placed: rejected, never shifted",
       uls_file::en,
       en_line("1", "200 Dockside | Rd | Slip 9", "Port Ellery") + "\r\n" + b +
           "\r\n",
       {{2, {{2, "2"}}}},
       {1}},
      {"an extra empty field after the ZIP is dropped, never made text",
       uls_file::en,
       en_line("1", "1 Elm St", "Penwick", "||||000|0099000007|I||||||") +
           "\r\n",
       {{1,
         {{19, "43999"},
          {20, ""},
          {21, ""},
          {22, "000"},
          {23, "0099000007"},
          {24, "I"}}}},
       {}},
      {"an extra empty field after the ZIP, before a PO box",
       uls_file::en,
       en_line("1", "", "Penwick", "||4417||000|0099000007|I||||||") + "\r\n",
       {{1, {{20, "4417"}, {21, ""}, {23, "0099000007"}, {24, "I"}}}},
       {}},
      {"a UTF-8 byte-order mark before the first record",
       uls_file::en,
       "\xEF\xBB\xBF" + a + "\r\n" + b + "\r\n",
       {{1, {{1, "EN"}, {2, "1"}}}, {2, {{2, "2"}}}},
       {}},
      {"a date written another way stays in its place",
       uls_file::hd,
       "HD|9100001|0099100001||Q1ABC|A|HA|2024-11-04|06/15/2030||||||||||N|||"
       "|||||||N||Alden|R|Whitcombe||||||||||07/01/2020|06/15/2020||||||"
       "|||||||||\r\n",
       {{1, {{5, "Q1ABC"}, {8, "2024-11-04"}, {9, "06/15/2030"}}}},
       {}},
      {"double quotes are data",
       uls_file::en,
       "EN|9100014|||QL5QOT|L|L99000014|Brightwater, Theodore \"Ted\"|"
       "Theodore \"Ted\"||Brightwater|||||77 Mesa Loop|Coralville Junction|"
       "AZ|85999|||000|0099000014|I||||||\r\n",
       {{1, {{8, "Brightwater, Theodore \"Ted\""}, {9, "Theodore \"Ted\""}}}},
       {}},
      {"bytes above 7F and control bytes pass through the scanner",
       uls_file::en,
       en_line("1",
               "Stra\xDF"
               "e 1\x01",
               "K\xC3\xB6ln") +
           "\r\n",
       {{1,
         {{16,
           "Stra\xDF"
           "e 1\x01"},
          {17, "K\xC3\xB6ln"}}}},
       {}},
      {"a line that starts no record and continues none",
       uls_file::en,
       "garbage|||||||||||||||||||||||||||||\r\n" + a + "\r\n" +
           "HD|9100001|x|y|z|w|v|u|t|s|r|q|p|o|n|m|l|k|j|i|h|g|f|e|d|c|b|a|"
           "z|y\r\n" +
           b + "\r\n",
       {{2, {{2, "1"}, {16, "230 Birchwood Dr"}}}, {4, {{2, "2"}}}},
       {1, 3}},
      {"a stray line glued to a whole record spoils only itself",
       uls_file::en,
       a + "\r\n" + "\x01\x02 a stray line of text\r\n" + b + "\r\n",
       {{1, {{2, "1"}, {30, ""}}}, {3, {{2, "2"}}}},
       {2}},
      {"too few fields",
       uls_file::hd,
       "HD|9100001|0099100001||Q1ABC|A|HA|06/15/2020\r\n",
       {},
       {1}},
      {"identifier that is not a number",
       uls_file::am,
       "AM|91x0001|||Q1ABC|E|C|1||||||||||\r\n"
       "AM|9100001|||Q1ABC|E|C|1||||||||||\r\n",
       {{2, {{5, "Q1ABC"}, {6, "E"}}}},
       {1}},
  };
  // Each case gets its own scanner and problem list inside run_case, so their order does not
  // matter.
  for (const scan_case& c : cases) run_case(c);
}

TEST(uls_scanner, reports_the_first_few_problems_and_counts_all) {
  std::string input;
  for (int i = 0; i < 8; ++i) input += "not a record\r\n";
  input += "AM|9100001|||Q1ABC|E|C|1||||||||||\r\n";
  line_problems problems;
  uls_scanner scanner(uls_file::am, input, &problems);
  uls_record r;
  ASSERT_TRUE(scanner.next(&r));
  EXPECT_EQ(r.line, 9);
  EXPECT_FALSE(scanner.next(&r));
  EXPECT_EQ(problems.count, 8);
  ASSERT_EQ(problems.first.size(), k_reported_problems);
  EXPECT_EQ(problems.first[0].line, 1);
  EXPECT_EQ(problems.first[4].line, 5);
  // The reason must name the record start that was expected for this kind of file.
  EXPECT_NE(problems.first[0].reason.find("AM|"), std::string::npos);
}

// Every prefix of the sample, in a buffer of exactly its size, so that a
// read past the end is caught by the address sanitizer.
TEST(uls_scanner, reads_every_cut_of_a_file_within_its_bytes) {
  // The broken record sits between two samples, so some cuts fall between CR, CR and LF, and
  // others come after a record that was joined but has too few fields.
  const std::string whole = std::string(testdata::k_sample_hd) +
                            "HD|1|x\r\r\nmore|||\r\n" + testdata::k_sample_hd;
  // Runs up to and including the full size, so both the empty input and the uncut one are scanned.
  for (size_t len = 0; len <= whole.size(); ++len) {
    // A heap block of exactly len bytes. A std::string would hold a zero byte after its text, and
    // reading that one byte too many would go unnoticed.
    auto buf = std::make_unique<char[]>(len);
    std::memcpy(buf.get(), whole.data(), len);
    line_problems problems;
    uls_scanner scanner(uls_file::hd, std::string_view(buf.get(), len),
                        &problems);
    uls_record r;
    int records = 0;
    while (scanner.next(&r)) {
      ASSERT_LE(r.count, k_max_uls_fields);
      ++records;
    }
    // A cut may shorten or lose the last record, but must not push the number of records above
    // this bound.
    ASSERT_LE(records, 26);
  }
}

// Hands out a text in pieces of the sizes given, in turn.
class piecewise_source : public byte_source {
 public:
  // Keeps a view of the text, which must outlive the source. The pieces must not be empty, as
  // read() takes a remainder by their count, nor hold a zero, which would make read() return 0
  // before the text is used up.
  piecewise_source(std::string_view text, std::vector<size_t> pieces)
      : text_(text), pieces_(std::move(pieces)) {}
  long read(char* buf, size_t n, std::string*) override {
    // The smallest of the room in buf, the piece whose turn it is and the text left. Pieces {7, 3}
    // with 12 bytes and ample room give 7, 3, 2 and then 0. pos_ never passes the end, so the
    // subtraction cannot wrap.
    size_t take = std::min({n, pieces_[turn_++ % pieces_.size()],
                            text_.size() - pos_});
    std::memcpy(buf, text_.data() + pos_, take);
    pos_ += take;
    return static_cast<long>(take);
  }

 private:
  std::string_view text_;
  std::vector<size_t> pieces_;
  size_t pos_ = 0;
  size_t turn_ = 0;
};

// What a scanner gives: each record's line, identifier and call, then the
// problems' lines, the line ends and the bytes consumed.
std::string scan_all(uls_scanner* scanner, const line_problems& problems) {
  std::string out;
  uls_record r;
  // The scan must run to its end first, because the problems, line ends and position added below
  // are totals. Field 16 is the street in an EN line, so a joined record shows its mended text
  // here.
  while (scanner->next(&r)) {
    out += std::to_string(r.line) + ":" + std::string(r.field(2)) + ":" +
           std::string(r.field(16)) + "\n";
  }
  out += "problems " + std::to_string(problems.count);
  for (const line_problem& p : problems.first) {
    out += ' ';
    out += std::to_string(p.line);
  }
  return out + " newlines " + std::to_string(scanner->newlines()) +
         " position " + std::to_string(scanner->position());
}

// The scan from memory is the reference: whatever the sizes of the reads, a source must give the
// same records, line numbers and totals.
TEST(uls_scanner, reads_a_file_from_a_source_as_from_memory) {
  // Over two windows of records, with a broken record and blank lines, and
  // a line far longer than the window (to be dropped whole), a stray line,
  // and a UTF-8 byte-order mark.
  std::string records;
  // Grows past two windows, so records are bound to straddle the places where the scanner refills.
  // Record 977 is broken in its street and record 1000 is followed by a blank line.
  for (int i = 1; records.size() < 2 * uls_scanner::k_scan_window; ++i) {
    records += en_line(std::to_string(i), i % 977 == 0
                                              ? "12 Canyon Rd\r\r\nUnit 4"
                                              : "1 Elm St") +
               (i % 1000 == 0 ? "\r\n\r\n" : "\r\n");
  }
  const std::string long_line(uls_scanner::k_scan_window + 12345, 'x');
  // Whole windows without a record: the scanner has to keep reading and counting lines instead of
  // taking them for the end.
  const std::string blank_lines(3 * uls_scanner::k_scan_window, '\n');
  // The order matters: the loop below picks out the entry at index 4, the one with the long lines,
  // by its address.
  const std::string inputs[] = {
      records,
      en_line("1", "First St") + "\r\n" + blank_lines +
          en_line("2", "After St") + "\r\n" + blank_lines,
      blank_lines,
      "\xEF\xBB\xBF" + records + "stray\r\n" + en_line("7", "Last St"),
      records + long_line + "\r\n" + en_line("8", "After St") + "\r\n" +
          long_line,
  };
  for (const std::string& input : inputs) {
    line_problems whole_problems;
    uls_scanner whole(uls_file::en, input, &whole_problems);
    const std::string want = scan_all(&whole, whole_problems);
    // One huge piece, where the scanner's own request is the likely limit, then small uneven ones
    // that split lines and line ends at odd places.
    for (const std::vector<size_t>& pieces :
         {std::vector<size_t>{1 << 20}, {7, 4093, 65536, 3}}) {
      // Made anew for each scan, since reading uses it up, and declared before the scanner that
      // reads from it.
      piecewise_source source(input, pieces);
      line_problems problems;
      uls_scanner scanner(uls_file::en, &source, &problems);
      const std::string got = scan_all(&scanner, problems);
      if (&input == &inputs[4]) {
        // The long lines are counted as such, not read.
        EXPECT_NE(problems.first.empty() ? "" : problems.first.back().reason,
                  std::string());
        // Compares the record lines alone, which stand before the word "problems". They carry line
        // numbers, so the record after the first long line must still be numbered rightly.
        EXPECT_EQ(got.substr(0, got.find("problems")),
                  want.substr(0, want.find("problems")));
        // One for each long line, the second of which has no line end.
        EXPECT_EQ(problems.count, 2);
        EXPECT_EQ(scanner.newlines(), whole.newlines());
      } else {
        EXPECT_EQ(got, want);
      }
      EXPECT_TRUE(scanner.error().empty());
    }
  }
}

// A date becomes year * 10000 + month * 100 + day, so 06/15/2020 gives 20200615, and 0 stands for
// a text that is no date. Blanks around it and one-digit months or days are accepted; a two-digit
// year or a three-digit month is not. February 29 follows the full leap year rule: valid in 2000,
// not in 1900.
TEST(uls_dates, parses_mm_dd_yyyy) {
  const struct {
    const char* in;
    uint32_t want;
  } rows[] = {
      {"06/15/2020", 20200615},
      {" 06/15/2020 ", 20200615},
      {"6/5/2020", 20200605},
      {"12/31/1999", 19991231},
      {"02/29/2020", 20200229},
      {"02/29/2021", 0},
      {"02/29/1900", 0},
      {"02/29/2000", 20000229},
      {"13/40/2020", 0},
      {"00/10/2020", 0},
      {"04/31/2020", 0},
      {"06/15/20", 0},
      {"", 0},
      {"06-15-2020", 0},
      {"06/15/2020/1", 0},
      {"ab/cd/efgh", 0},
      {"006/15/2020", 0},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(parse_uls_date(r.in), r.want) << r.in;
  }
  char out[8];
  // An ASSERT, because out is unset unless all eight digits were written. No zero byte follows
  // them, hence the explicit length in the next check.
  ASSERT_EQ(format_date(20200615, out), 8u);
  EXPECT_EQ(std::string(out, 8), "20200615");
  // The "no date" value 0 comes out as an empty text, not as eight zeros.
  EXPECT_EQ(format_date(0, out), 0u);
}

// Blanks and a CR at the ends are trimmed and letters upper-cased, while a blank, a dash or a
// non-ASCII byte inside rejects the whole text. Ten characters are accepted and eleven rejected,
// not cut short.
TEST(uls_calls, takes_upper_cased_call_signs) {
  const struct {
    const char* in;
    const char* want;  // "" for rejected
  } rows[] = {
      {"Q1ABC", "Q1ABC"},
      {" q1abc\r", "Q1ABC"},
      {"W1AW/P", "W1AW/P"},
      {"QABCDEFGH9", "QABCDEFGH9"},
      {"QABCDEFGH99", ""},
      {"", ""},
      {"Q1 ABC", ""},
      {"Q1\xC3\x89"
       "B",
       ""},
      {"Q1-AB", ""},
  };
  for (const auto& r : rows) {
    char out[k_call_capacity];
    // The length is the whole answer: 0 means rejected, and otherwise out holds n characters, so
    // the string is built from n and does not rely on a closing zero byte.
    size_t n = take_call_sign(r.in, out);
    EXPECT_EQ(std::string(out, n), r.want) << r.in;
  }
}

}  // namespace
}  // namespace kelpo::callbook
