/*
 * Runs import_uls on small license sets written to a temporary folder and checks the resulting
 * callbook, the summary and the error text. The builders hd, en and am make single records,
 * write_set turns a data_set into a folder of files, run_import imports it, and column_of,
 * row_text and all_rows read the callbook back. Full imports come first: the joined columns, the
 * choice among licenses of one call, type X rows, and input that is refused. Update tests import a
 * weekly set and then apply a daily set to the same file, so in them the order of the runs
 * matters. Refusal tests keep the callbook's bytes from before and expect them unchanged after.
 */
#include "callbook/uls_import.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <map>
#include <string>
#include <vector>

#include "callbook/reader.h"
#include "callbook/row_text_testing.h"
#include "callbook/schema.h"
#include "callbook/tsv_import.h"
#include "callbook/uls_test_data.h"
#include "testing/temp_dir.h"

#if KELPO_HAVE_LIBARCHIVE
#include "callbook/zip_testing.h"
#endif

namespace kelpo::callbook {
namespace {

using kelpo::testing::file_exists;
using kelpo::testing::read_file;
using kelpo::testing::temp_dir;
using testdata::row_text;

// A record of `count` fields, all empty but the type, the ones given and
// the identifier; ended by CR LF.
std::string record(const char* type, int count,
                   std::map<int, std::string> fields) {
  // Fields are numbered from 1 and the type is field 1, so the map keys are the field numbers of
  // the file format. record("EN", 3, {{2, "7"}}) gives "EN|7|" and CR LF: two separators for three
  // fields. The map is taken by value because operator[] adds an empty string for a number that
  // was not given; a key above `count` is silently left out.
  std::string out = type;
  for (int pos = 2; pos <= count; ++pos) {
    out += '|';
    out += fields[pos];
  }
  return out + "\r\n";
}

// HD: status, service, grant, expiry, last action dates.
std::string hd(const std::string& usi, const std::string& call,
               const std::string& status, const std::string& granted,
               const std::string& last_action = "",
               const std::string& service = "HA") {
  // An empty `last_action` repeats the grant date, so a case that gives only a grant has both
  // dates equal and ties on neither by accident. A grant that does not read, such as 13/40/2020,
  // is therefore repeated in field 44 too. The expiry is the same for all, which keeps it out of
  // any comparison between licenses.
  return record("HD", 59,
                {{2, usi},
                 {5, call},
                 {6, status},
                 {7, service},
                 {8, granted},
                 {9, "01/01/2035"},
                 {44, last_action.empty() ? granted : last_action}});
}

// `previous` comes before `trustee` in the arguments although its field, 16, comes after field 9.
// A non-empty `previous` is what makes the import consider a type X row for that call.
std::string am(const std::string& usi, const std::string& call,
               const std::string& op_class, const std::string& previous = "",
               const std::string& trustee = "") {
  return record(
      "AM", 18,
      {{2, usi}, {5, call}, {6, op_class}, {9, trustee}, {16, previous}});
}

// The record has entity type L, so it is the one the import takes for the license; a test that
// needs another entity type calls record() itself. Without `entity` the full name is composed as
// "last, first", for example "Abel, Ann", next to the separate name fields.
std::string en(const std::string& usi, const std::string& call,
               const std::string& first, const std::string& last,
               const std::string& frn, const std::string& applicant = "I",
               const std::string& entity = "") {
  return record("EN", 30,
                {{2, usi},
                 {5, call},
                 {6, "L"},
                 {8, entity.empty() ? last + ", " + first : entity},
                 {9, first},
                 {11, last},
                 {17, "Penwick"},
                 {18, "OH"},
                 {23, frn},
                 {24, applicant}});
}

// The bytes of each input file, in the order HD, EN, AM, counts that the brace initializers below
// rely on. An empty `counts` means that no such file is written, while an empty string for one of
// the other three gives a file of zero length.
struct data_set {
  std::string hd, en, am, counts;
};

// Returns the folder's path, ready to be an import's source. Nothing is deleted first: a name used
// again for a set without `counts` would still hold the earlier set's `counts`, so sets that
// differ in this need names of their own.
std::string write_set(const temp_dir& dir, const std::string& name,
                      const data_set& s) {
  dir.write(name + "/HD.dat", s.hd);
  dir.write(name + "/EN.dat", s.en);
  dir.write(name + "/AM.dat", s.am);
  if (!s.counts.empty()) dir.write(name + "/counts", s.counts);
  return dir.file(name);
}

// Leaves `base` empty, so an update starts from `output` and replaces it, and leaves
// `allow_shrink` off, so the check on the number of rows stays active. A test that needs other
// options fills uls_import_options itself.
bool run_import(const std::string& source, const std::string& output,
                uls_import_summary* summary, std::string* err,
                bool update = false) {
  uls_import_options options;
  options.source = source;
  options.output = output;
  options.update = update;
  progress_meter quiet(false);
  return import_uls(options, &quiet, summary, err);
}

// Returns "-" when the lookup does not find the call, which keeps an absent row apart from a row
// whose column is empty. A new reader is opened for each call, so the answer comes from the file
// that is at that path now, also after an import has replaced it.
std::string column_of(const std::string& callbook, const std::string& call,
                      int column) {
  reader r(callbook);
  callbook_row row;
  std::string err;
  if (r.lookup(call, &row, &err) != lookup_status::found) return "-";
  return row.texts[column];
}
// Indexes into callbook_row::texts. They have to follow the column order of the callbook; a column
// added before one of these shifts it, and the checks would then read a neighbouring column.
constexpr int k_type = 2, k_first = 3, k_last = 5, k_status = 20;

// Returned by value, so a test can damage or extend its own copy without touching the shared
// sample. It has no `counts`, so the line count check does not apply until a test adds one.
data_set sample() {
  return {testdata::k_sample_hd, testdata::k_sample_en, testdata::k_sample_am,
          ""};
}

// Checks the sample from end to end. The 13 licenses cover 12 calls because one call has two
// licenses and only the winner gets a row; two type X rows bring the total to 14. As the set has
// no `counts`, the date stored for the data is taken from the records.
TEST(uls_import, imports_the_sample) {
  temp_dir dir;
  const std::string source = write_set(dir, "in", sample());
  const std::string cb = dir.file("cb.db");
  uls_import_summary s;
  std::string err;
  ASSERT_TRUE(run_import(source, cb, &s, &err)) << err;
  EXPECT_EQ(s.licenses, 13);
  EXPECT_EQ(s.rows, 14);  // 12 calls and two replaced ones
  EXPECT_EQ(s.replaced_rows, 2);
  EXPECT_EQ(s.data_date, 20250707u);  // the newest date seen
  for (const uls_file_summary& f : s.files) {
    EXPECT_EQ(f.problems.count, 0) << f.name;
  }
  const struct {
    const char* call;
    const char* row;
  } want[] = {
      {"QG2DUP",
       "call=QG2DUP class=E first_name=Rosalind last_name=Thornbury "
       "street=14 Wren St city=Oxley Bend state=NY zip=12999 "
       "granted=20210511 effective=20210511 expires=20310511 "
       "previous_call=QJ2MNO previous_class=E frn=0099000012 status=Active "
       "service_code=HV"},
      {"QJ2MNO", "call=QJ2MNO type=X last_name=NOW QG2DUP"},
      {"QD8KLM", "call=QD8KLM type=X last_name=NOW Q8ZZ"},
      {"Q2XYZ",
       "call=Q2XYZ type=C last_name=Hilltop Valley Amateur Radio Club "
       "street=400 Quarry Rd attention=Attn Alden R Whitcombe "
       "city=Brambleton Falls state=VT zip=05999-1234 granted=20180901 "
       "effective=20180901 expires=20280901 trustee=Q1ABC frn=0099000002 "
       "status=Active service_code=HA"},
      {"QE0PQR",
       "call=QE0PQR class=T first_name=Mara last_name=Lindqvist po_box=4417 "
       "city=Saltmarsh Crossing state=MN zip=55999 granted=20231030 "
       "effective=20231030 expires=20331030 frn=0099000009 status=Active "
       "service_code=HA"},
      {"Q9DEF",
       "call=Q9DEF class=A first_name=Harold middle=T last_name=Pemberton "
       "suffix=Jr street=9 Old Mill Row city=Cressbury state=IL zip=60999 "
       "granted=20240109 effective=20240109 expires=20340109 "
       "frn=0099000008 status=Active service_code=HA"},
      {"Q1ABC",
       "call=Q1ABC class=E first_name=Alden middle=R last_name=Whitcombe "
       "street=17 Larkspur Ln city=Brambleton Falls state=VT zip=05999 "
       "granted=20200615 effective=20200615 expires=20300615 "
       "frn=0099000001 status=Active service_code=HA "
       "email=alden@example.invalid"},
  };
  // The whole text of the row is compared, so a column that is filled when it should be empty
  // fails as well as a wrong value. The type X rows show this: they hold the call, the type and
  // the last name and nothing else.
  for (const auto& w : want) EXPECT_EQ(row_text(cb, w.call), w.row);
  // Type C is covered by Q2XYZ above; these two cover the other types taken from EN.
  EXPECT_EQ(column_of(cb, "QK4MR", k_type), "M");
  EXPECT_EQ(column_of(cb, "QA5RS", k_type), "R");
  EXPECT_EQ(column_of(cb, "QB6OLD", k_status), "Expired");
  EXPECT_EQ(column_of(cb, "QC7QT", k_status), "Cancelled");
}

// Each case sets up two licenses of Q1WIN that differ at one step of the ordering, so a failure
// points at that step. The winner is read from the first name, U1 for identifier 1 and U2 for
// identifier 2. In the last case license 1 would win if the year 2020 were taken from its
// unreadable date; since the date counts as none, the grant of 2001 beats it.
TEST(uls_import, the_current_license_wins) {
  struct winner_case {
    const char* name;
    std::string hd;
    const char* winner_first_name;
  } cases[] = {
      {"active beats a newer expired license",
       hd("1", "Q1WIN", "A", "01/01/2015") +
           hd("2", "Q1WIN", "E", "01/01/2022"),
       "U1"},
      {"active beats a newer cancelled license, in either order",
       hd("2", "Q1WIN", "C", "01/01/2022") +
           hd("1", "Q1WIN", "A", "01/01/2015"),
       "U1"},
      {"of two not active the latest grant",
       hd("1", "Q1WIN", "E", "01/01/2015") +
           hd("2", "Q1WIN", "C", "03/01/2016"),
       "U2"},
      {"of two active the latest grant",
       hd("1", "Q1WIN", "A", "05/01/2020") +
           hd("2", "Q1WIN", "A", "04/01/2020"),
       "U1"},
      {"same grant: the latest last action",
       hd("1", "Q1WIN", "E", "01/01/2015", "02/01/2017") +
           hd("2", "Q1WIN", "E", "01/01/2015", "01/01/2017"),
       "U1"},
      {"all equal: the highest identifier",
       hd("1", "Q1WIN", "E", "01/01/2015") +
           hd("2", "Q1WIN", "E", "01/01/2015"),
       "U2"},
      {"a malformed grant date counts as none",
       hd("1", "Q1WIN", "E", "13/40/2020") +
           hd("2", "Q1WIN", "E", "01/01/2001"),
       "U2"},
  };
  for (const winner_case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case means that there is no callbook to replace, so neither old rows
    // nor the check on the number of rows can influence the result.
    temp_dir dir;
    data_set s{c.hd,
               en("1", "Q1WIN", "U1", "One", "0000000001") +
                   en("2", "Q1WIN", "U2", "Two", "0000000002"),
               am("1", "Q1WIN", "E") + am("2", "Q1WIN", "G"), ""};
    const std::string cb = dir.file("cb.db");
    uls_import_summary sum;
    std::string err;
    ASSERT_TRUE(run_import(write_set(dir, "in", s), cb, &sum, &err)) << err;
    // The losing license must not leave a row: one call, one row.
    EXPECT_EQ(sum.rows, 1);
    EXPECT_EQ(column_of(cb, "Q1WIN", k_first), c.winner_first_name);
  }
}

// Covers when a named previous call gives way to a type X row and when its own license keeps it.
// The dates are measured against the grant of Q1NEW, 01/01/2020: an expired license of Q1OLD
// granted in 2010 is older and yields, one granted in 2024 is newer and stays, and an active one
// stays although its grant of 2019 is older.
TEST(uls_import, replaced_calls_become_type_x_rows) {
  // License 1 (Q1NEW) came from Q1OLD. Each case adds Q1OLD's own licenses.
  struct x_case {
    const char* name;
    std::string old_licenses;
    std::string q1old_last_name;  // "" when there is no row
    std::string q1old_type;
  } cases[] = {
      {"the old call has no license", "", "NOW Q1NEW", "X"},
      {"the old call is active under someone else",
       hd("2", "Q1OLD", "A", "01/01/2019"), "Other", ""},
      {"the old call expired before the new license",
       hd("2", "Q1OLD", "E", "01/01/2010"), "NOW Q1NEW", "X"},
      {"the old call was granted again after the new license",
       hd("2", "Q1OLD", "E", "01/01/2024"), "Other", ""},
  };
  for (const x_case& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    // The EN and AM records of license 2 are present in each case. In the first case no HD record
    // goes with them, so they are dropped and Q1OLD gets its row only through the previous call
    // that license 1 names.
    data_set s{hd("1", "Q1NEW", "A", "01/01/2020") + c.old_licenses,
               en("1", "Q1NEW", "Nia", "New", "0000000001") +
                   en("2", "Q1OLD", "Otto", "Other", "0000000002"),
               am("1", "Q1NEW", "E", "Q1OLD") + am("2", "Q1OLD", "G"), ""};
    const std::string cb = dir.file("cb.db");
    uls_import_summary sum;
    std::string err;
    ASSERT_TRUE(run_import(write_set(dir, "in", s), cb, &sum, &err)) << err;
    EXPECT_EQ(column_of(cb, "Q1OLD", k_last), c.q1old_last_name);
    EXPECT_EQ(column_of(cb, "Q1OLD", k_type), c.q1old_type);
    // The new call keeps its ordinary row whatever happens to the old one.
    EXPECT_EQ(column_of(cb, "Q1NEW", k_last), "New");
  }
}

// The previous call is read from the license that won its call, not from every AM record.
// Otherwise the cancelled license of 2001 would make Q1GONE point to Q1NEW, whose present license
// names no earlier call.
TEST(uls_import, only_the_winning_license_names_a_replaced_call) {
  temp_dir dir;
  // An old cancelled license of Q1NEW names Q1GONE; the active one does
  // not name anything.
  data_set s{
      hd("1", "Q1NEW", "C", "01/01/2001") + hd("2", "Q1NEW", "A", "01/01/2020"),
      en("1", "Q1NEW", "Ann", "Old", "1") + en("2", "Q1NEW", "Bea", "New", "2"),
      am("1", "Q1NEW", "E", "Q1GONE") + am("2", "Q1NEW", "E"), ""};
  const std::string cb = dir.file("cb.db");
  uls_import_summary sum;
  std::string err;
  ASSERT_TRUE(run_import(write_set(dir, "in", s), cb, &sum, &err)) << err;
  // "-" stands for no row at all, so Q1GONE has not even an empty one.
  EXPECT_EQ(column_of(cb, "Q1GONE", k_last), "-");
  EXPECT_EQ(sum.replaced_rows, 0);
}

// Sets the call signs and the identifiers against each other: license 1 has an EN record under the
// call WRONG, and its name must still land in the row of Q1ABC, the call that HD gives.
TEST(uls_import, joins_on_the_identifier_and_keeps_licenses_without_names) {
  temp_dir dir;
  data_set s{
      // Q1NOEN has no EN or AM; Q1OTHER is of another radio service.
      hd("1", "Q1ABC", "A", "01/01/2020") +
          hd("2", "Q1NOEN", "A", "01/01/2020") +
          hd("3", "Q1OTHER", "A", "01/01/2020", "", "ZA"),
      // EN rows with call signs that disagree with HD: the identifier wins.
      // Identifier 9 has no HD and gives no row. A contact row (entity
      // type CL) of license 1 comes first and is passed over.
      record("EN", 30,
             {{2, "1"},
              {5, "Q1ABC"},
              {6, "CL"},
              {9, "Contact"},
              {11, "Person"},
              {24, "I"}}) +
          en("1", "WRONG", "Alma", "Abbot", "1") +
          en("9", "Q1ORPHAN", "Orla", "Orphan", "9"),
      am("1", "Q1ABC", "E") + am("9", "Q1ORPHAN", "T"), ""};
  const std::string cb = dir.file("cb.db");
  uls_import_summary sum;
  std::string err;
  ASSERT_TRUE(run_import(write_set(dir, "in", s), cb, &sum, &err)) << err;
  // The name is Alma Abbot, from the second EN record of license 1. "Contact Person" here would
  // mean that the entity type was not looked at.
  EXPECT_EQ(row_text(cb, "Q1ABC"),
            "call=Q1ABC class=E first_name=Alma last_name=Abbot city=Penwick "
            "state=OH granted=20200101 effective=20200101 expires=20350101 "
            "frn=1 status=Active service_code=HA");
  // A license with neither EN nor AM still gives a row, filled from HD alone.
  EXPECT_EQ(row_text(cb, "Q1NOEN"),
            "call=Q1NOEN granted=20200101 effective=20200101 "
            "expires=20350101 status=Active service_code=HA");
  EXPECT_EQ(column_of(cb, "Q1ORPHAN", k_last), "-");
  EXPECT_EQ(column_of(cb, "Q1OTHER", k_last), "-");
  // License 3 has no EN or AM record either, yet both counts below stay at 1: a record of another
  // radio service is left out and is not counted among the licenses without names.
  EXPECT_EQ(sum.other_service, 1);
  EXPECT_EQ(sum.without_en, 1);
  EXPECT_EQ(sum.without_am, 1);
}

// The same letter reaches the import in two encodings and must come out as one CP437 byte: the
// UTF-8 pair C3 A9 and the Latin-1 byte E9 both become 82. The encoding is thus judged from the
// text, and one file may mix both. A letter that CP437 lacks falls back to a plain one, the Polish
// L with stroke to L, and the control byte 07 disappears.
TEST(uls_import, texts_are_stored_in_cp437) {
  temp_dir dir;
  data_set s{
      hd("1", "Q1ABC", "A", "01/01/2020") + hd("2", "Q2ABC", "A", "01/01/2020"),
      // UTF-8, and Latin-1 with a control byte.
      en("1", "Q1ABC", "Jos\xC3\xA9", "\xC5\x81ukasz", "1") +
          en("2", "Q2ABC", "Jos\xE9\x07", "M\xFCller", "2"),
      am("1", "Q1ABC", "E") + am("2", "Q2ABC", "G"), ""};
  const std::string cb = dir.file("cb.db");
  uls_import_summary sum;
  std::string err;
  ASSERT_TRUE(run_import(write_set(dir, "in", s), cb, &sum, &err)) << err;
  EXPECT_EQ(column_of(cb, "Q1ABC", k_first), "Jos\x82");
  EXPECT_EQ(column_of(cb, "Q1ABC", k_last), "Lukasz");
  EXPECT_EQ(column_of(cb, "Q2ABC", k_first), "Jos\x82");
  // Latin-1 FC becomes CP437 81. In these literals the letter after a hex escape must not be a hex
  // digit, since the compiler would read it as part of the escape; the "l" here ends it.
  EXPECT_EQ(column_of(cb, "Q2ABC", k_last), "M\x81ller");
}

// A few bad lines among good ones must not stop an import. Two of the 15 lines of EN and one of
// the 14 of HD are bad, far from the point where a file is refused because more of its lines fail
// than can be read.
TEST(uls_import, malformed_lines_are_counted_and_skipped) {
  temp_dir dir;
  data_set s = sample();
  s.en = "EN|garbage\r\n" + s.en + "\x01\x02 not a record\r\n";
  s.hd += "HD|9200001|||Q1BAD|A|HA|01/01/2020\r\n";  // too short
  const std::string cb = dir.file("cb.db");
  uls_import_summary sum;
  std::string err;
  ASSERT_TRUE(run_import(write_set(dir, "in", s), cb, &sum, &err)) << err;
  const uls_file_summary& hd_file = sum.files[0];
  const uls_file_summary& en_file = sum.files[1];
  EXPECT_NE(en_file.name.find("EN.dat"), std::string::npos);
  ASSERT_EQ(en_file.problems.count, 2);
  EXPECT_EQ(en_file.problems.first[0].line, 1);
  EXPECT_EQ(en_file.problems.first[1].line, 15);
  ASSERT_EQ(hd_file.problems.count, 1);
  EXPECT_EQ(hd_file.problems.first[0].line, 14);
  // The short record is not taken as a license, so the count is that of the plain sample.
  EXPECT_EQ(sum.licenses, 13);
}

// Random bytes with line breaks, as a damaged or wrong file gives.
std::string noise(size_t n) {
  // A xorshift generator with a fixed start value gives the same bytes on each run, so a failure
  // can be repeated. The start must not be zero, because zero would stay zero through the shifts.
  // Each 97th byte is a line break, which splits 5000 bytes into at least 51 lines; without them
  // the whole could be read as a single long line.
  std::string out;
  uint32_t x = 2463534242u;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out.push_back(i % 97 == 96 ? '\n' : static_cast<char>(x & 0xFF));
  }
  return out;
}

// Starts from a good callbook of 14 rows and then offers one unfit set after another. Each must
// fail with a message that names its own cause, leave the callbook byte for byte as it was, and
// leave no ".new" file beside it. Sets that may replace the callbook come last, because the
// earlier cases compare with its first contents.
TEST(uls_import, refuses_clearly_incomplete_input_and_keeps_the_callbook) {
  temp_dir dir;
  const std::string cb = dir.file("cb.db");
  uls_import_summary first;
  std::string err;
  ASSERT_TRUE(run_import(write_set(dir, "good", sample()), cb, &first, &err))
      << err;
  const std::string before = read_file(cb);
  const std::string sample_hd = testdata::k_sample_hd;
  const std::string first_hd_line =
      sample_hd.substr(0, sample_hd.find('\n') + 1);
  // Returns a copy of the set with one file's bytes exchanged; the pointer to member says which
  // file. Calls can be nested to change two files, as the case with both `counts` and a shortened
  // HD.dat does.
  auto with = [](data_set s, std::string data_set::*file, std::string bytes) {
    s.*file = std::move(bytes);
    return s;
  };
  const std::string counts_13 =
      "File Creation Date: Sun Sep 28 18:02:11 EDT 2025\r\n"
      "   13 /home/pubacc/scripts/licweekzipdata/AM.dat\r\n"
      "   13 /home/pubacc/scripts/licweekzipdata/EN.dat\r\n"
      "   13 /home/pubacc/scripts/licweekzipdata/HD.dat\r\n"
      "   39 total\r\n";
  // HD records as the application files have them: no status, no grant.
  std::string applications;
  // These records have all 59 fields, a call and an accepted service, so they are not malformed.
  // Only the empty status and grant in every record tell them from licenses.
  for (const char* usi : {"1", "2"}) {
    applications += record("HD", 59, {{2, usi}, {5, "Q1APP"}, {7, "HA"}});
  }

  // The two sets with HD.dat cut to one line differ in the check that stops them. With `counts`, 1
  // line stands against 13 and the file itself is refused. Without it the file passes, and the
  // writer refuses 1 row in place of 14, since 90 % of 14 is 12.6. In the set of empty files all
  // three are empty, and the message names HD.dat.
  const struct {
    const char* name;
    data_set set;
    const char* message;
  } bad[] = {
      {"only malformed lines",
       {"HD|x\r\nnonsense\r\n", "", "", ""},
       "HD.dat: most lines cannot be read (2 of 2 skipped)"},
      {"empty files", {"", "", "", ""}, "HD.dat: empty"},
      {"an empty EN.dat", with(sample(), &data_set::en, ""), "EN.dat: empty"},
      {"blank lines only", with(sample(), &data_set::am, "\r\n\n\n"),
       "AM.dat: empty"},
      {"random bytes as EN.dat", with(sample(), &data_set::en, noise(5000)),
       "EN.dat: most lines cannot be read"},
      {"HD.dat cut short, as counts tells",
       with(with(sample(), &data_set::counts, counts_13), &data_set::hd,
            first_hd_line),
       "HD.dat: 1 line, but `counts` gives 13"},
      {"HD.dat cut short without counts",
       with(sample(), &data_set::hd, first_hd_line),
       "would hold 1 uls rows, under 90 % of the 14 it replaces"},
      {"application files", with(sample(), &data_set::hd, applications),
       "application files"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.name);
    // A new summary for each case, so no counts carry over. `err` is shared by all cases, so the
    // import has to set it on each failure for the message check to hold.
    uls_import_summary s;
    EXPECT_FALSE(run_import(write_set(dir, b.name, b.set), cb, &s, &err));
    EXPECT_NE(err.find(b.message), std::string::npos) << err;
    // Comparing the bytes of the file is stricter than comparing rows: a changed date in the meta
    // data or a rewritten page would also be noticed.
    EXPECT_EQ(read_file(cb), before);
    EXPECT_FALSE(file_exists(cb + ".new"));
  }
  // A missing file is named; a set named as the application files is
  // refused before it is read.
  dir.write("noam/HD.dat", testdata::k_sample_hd);
  dir.write("noam/EN.dat", testdata::k_sample_en);
  // The contents are the good sample, so nothing but the folder's name can be the reason for
  // refusing it.
  const std::string applications_set = write_set(dir, "a_amat", sample());
  const struct {
    std::string source;
    const char* message;
  } refused[] = {
      {dir.file("noam"), "no AM.dat"},
      {applications_set, "a_amat: application files"},
  };
  for (const auto& r : refused) {
    uls_import_summary s;
    EXPECT_FALSE(run_import(r.source, cb, &s, &err));
    EXPECT_NE(err.find(r.message), std::string::npos) << err;
    EXPECT_EQ(read_file(cb), before);
    EXPECT_FALSE(file_exists(cb + ".new"));
  }

  // Counts that agree, and a set half its size with --allow-shrink.
  uls_import_summary s;
  // The line counts agree and the result has as many rows as the callbook it replaces, so this
  // import goes through. The next one thus has 14 rows to replace again.
  EXPECT_TRUE(run_import(
      write_set(dir, "counted", with(sample(), &data_set::counts, counts_13)),
      cb, &s, &err))
      << err;
  // The options are filled in here because run_import does not set `allow_shrink`. The source is
  // the same shortened HD.dat that was refused above, so the flag alone makes the difference.
  uls_import_options shrink;
  shrink.source =
      write_set(dir, "small", with(sample(), &data_set::hd, first_hd_line));
  shrink.output = cb;
  shrink.allow_shrink = true;
  progress_meter quiet(false);
  uls_import_summary small;
  EXPECT_TRUE(import_uls(shrink, &quiet, &small, &err)) << err;
  // Of the EN and AM records only those of the one remaining license find an HD record, and the
  // result is one row.
  EXPECT_EQ(small.rows, 1);
}

// Follows a link to a regular file but refuses other kinds of file before reading them.
TEST(uls_import, input_files_must_be_regular_files_or_links_to_them) {
  temp_dir dir;
  write_set(dir, "in", sample());
  const std::string cb = dir.file("cb.db");
  uls_import_summary s;
  std::string err;
  // A link to a regular file is read through.
  const std::string en = dir.file("in/EN.dat");
  ASSERT_EQ(rename(en.c_str(), dir.file("EN.real").c_str()), 0);
  ASSERT_EQ(symlink(dir.file("EN.real").c_str(), en.c_str()), 0);
  ASSERT_TRUE(run_import(dir.file("in"), cb, &s, &err)) << err;
  // Taken after the import through the link has succeeded, so the refusal below is measured
  // against a callbook that exists.
  const std::string before = read_file(cb);
  // A FIFO would wait for a writer for good.
  const std::string am = dir.file("in/AM.dat");
  // The regular file has to go first, since mkfifo fails when the name is already in use.
  ASSERT_EQ(unlink(am.c_str()), 0);
  // Opening a FIFO for reading blocks until someone opens it for writing, and here nobody does. If
  // the import opened the file before finding out its kind, this test would hang and not fail.
  ASSERT_EQ(mkfifo(am.c_str(), 0600), 0);
  EXPECT_FALSE(run_import(dir.file("in"), cb, &s, &err));
  EXPECT_NE(err.find("AM.dat: not a regular file"), std::string::npos) << err;
  EXPECT_EQ(read_file(cb), before);
  EXPECT_FALSE(file_exists(cb + ".new"));
}

// Separates a bad date from a bad line: the record stays a license, the date becomes empty, and
// the event is counted in `bad_dates` and not in `problems`.
TEST(uls_import, a_date_that_does_not_read_is_stored_empty_and_counted) {
  temp_dir dir;
  data_set s = sample();
  // Q1ABC's grant date written the other way round.
  const std::string good = "|A|HA|06/15/2020|";
  // The search includes the status and the service, so it finds the grant field and not some other
  // field with the same date. The assertion stops the test if the sample no longer holds this
  // text, as replacing at npos would throw.
  const size_t at = s.hd.find(good);
  ASSERT_NE(at, std::string::npos);
  // The order year, month, day is accepted on the first line of `counts` but not in the license
  // files, where it is kept as a bad date.
  s.hd.replace(at, good.size(), "|A|HA|2020-06-15|");
  const std::string cb = dir.file("cb.db");
  uls_import_summary sum;
  std::string err;
  ASSERT_TRUE(run_import(write_set(dir, "in", s), cb, &sum, &err)) << err;
  EXPECT_EQ(sum.licenses, 13);
  EXPECT_EQ(sum.files[0].problems.count, 0);
  ASSERT_EQ(sum.files[0].bad_dates.count, 1);
  EXPECT_EQ(sum.files[0].bad_dates.first[0].line, 1);
  EXPECT_NE(sum.files[0].bad_dates.first[0].reason.find("\"2020-06-15\""),
            std::string::npos);
  // The text of a row leaves out empty columns, so an empty grant shows as the absence of
  // "granted=".
  EXPECT_EQ(row_text(cb, "Q1ABC").find("granted="), std::string::npos);
  EXPECT_EQ(column_of(cb, "Q1ABC", k_status), "Active");
}

// The names differ in case between the files, as they may after unpacking on another system. The
// `counts` file lists EN.dat alone, which shows that a full import does not need each of its files
// listed there.
TEST(uls_import,
     file_names_are_matched_ignoring_case_and_counts_gives_the_date) {
  temp_dir dir;
  dir.write("in/hd.dat", testdata::k_sample_hd);
  dir.write("in/En.Dat", testdata::k_sample_en);
  dir.write("in/AM.dat", testdata::k_sample_am);
  dir.write("in/counts",
            "File Creation Date: Sun Sep 28 18:02:11 EDT 2025\r\n"
            "   13 /home/pubacc/scripts/licweekzipdata/EN.dat\r\n");
  const std::string cb = dir.file("cb.db");
  uls_import_summary s;
  std::string err;
  ASSERT_TRUE(run_import(dir.file("in"), cb, &s, &err)) << err;
  // The date of `counts` wins over the dates in the records, of which the newest in the sample is
  // 20250707.
  EXPECT_EQ(s.data_date, 20250928u);
  reader r(cb);
  callbook_row row;
  EXPECT_EQ(r.lookup("QG2DUP", &row, &err), lookup_status::found);
}

// The formats are tried with other words around them: a weekday, a time and a zone, and a day
// padded with a second space. A date that does not exist, month 13 or February 30, gives 0 and is
// not moved to a nearby one, and a date on the second line is not looked at.
TEST(uls_import, reads_the_export_date_of_counts) {
  const struct {
    const char* in;
    uint32_t want;
  } rows[] = {
      {"File Creation Date: Sun Sep 28 18:02:11 EDT 2025\n", 20250928},
      {"File Creation Date: Sun Sep  7 18:02:11 EDT 2025", 20250907},
      {"Created on 09/28/2025 at 18:02\n", 20250928},
      {"Export date 2025-09-28\n", 20250928},
      {"Export date 2025-13-28\n", 0},
      {"File Creation Date: Feb 30 2025", 0},
      {"1234 EN.dat\n09/28/2025\n", 0},  // first line only
      {"", 0},
  };
  for (const auto& r : rows) EXPECT_EQ(parse_counts_date(r.in), r.want) << r.in;
}

// Applies one daily set twice, to a callbook with the record of licenses and to one without it.
// The daily is chosen so that matching by call sign is enough: license 2, which moves from Q2OLD
// to Q2VAN, names its old call in AM, so the old row is overwritten even where nothing says which
// license made it.
TEST(uls_import, update_applies_a_daily_set) {
  temp_dir dir;
  // The weekly: Q1ABC active (FRN 1), Q2OLD active (FRN 2), Q3DUP active
  // (FRN 3, new holder) with an old holder's license expired, Q4X replaced
  // by Q4NEW, Q5KEEP expired.
  data_set weekly{hd("1", "Q1ABC", "A", "01/01/2020") +
                      hd("2", "Q2OLD", "A", "01/01/2020") +
                      hd("3", "Q3DUP", "A", "01/01/2021") +
                      hd("30", "Q3DUP", "E", "01/01/2005") +
                      hd("4", "Q4NEW", "A", "01/01/2020") +
                      hd("5", "Q5KEEP", "E", "01/01/2010"),
                  en("1", "Q1ABC", "Ann", "Abel", "1") +
                      en("2", "Q2OLD", "Ben", "Bell", "2") +
                      en("3", "Q3DUP", "Cid", "New", "3") +
                      en("30", "Q3DUP", "Cal", "Old", "30") +
                      en("4", "Q4NEW", "Dee", "Dow", "4") +
                      en("5", "Q5KEEP", "Eve", "Eck", "5"),
                  am("1", "Q1ABC", "E") + am("2", "Q2OLD", "G") +
                      am("3", "Q3DUP", "E") + am("30", "Q3DUP", "T") +
                      am("4", "Q4NEW", "E", "Q4X") + am("5", "Q5KEEP", "T"),
                  ""};
  // The same with a callbook built before it kept which license made which
  // row: matched by call sign, which this daily needs no more than.
  for (const bool keeps_licenses : {true, false}) {
    SCOPED_TRACE(keeps_licenses ? "licenses kept" : "licenses not kept");
    // Each pass has its own callbook, so the second weekly import does not meet the updated rows
    // of the first.
    const std::string cb = dir.file(keeps_licenses ? "cb.db" : "old.db");
    uls_import_summary s;
    std::string err;
    ASSERT_TRUE(run_import(write_set(dir, "weekly", weekly), cb, &s, &err))
        << err;
    ASSERT_EQ(column_of(cb, "Q4X", k_last), "NOW Q4NEW");
    // Dropping the table turns a new callbook into one that does not say which license made which
    // row. The connection is closed before the update works on the same file.
    if (!keeps_licenses) {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(cb.c_str(), &db), SQLITE_OK);
      EXPECT_EQ(
          sqlite3_exec(db, "DROP TABLE uls_license", nullptr, nullptr, nullptr),
          SQLITE_OK);
      sqlite3_close(db);
    }

    // The daily: Q1ABC cancelled by its holder; license 2 moved to the vanity
    // call Q2VAN; the old holder's Q3DUP license cancelled; Q4X issued anew
    // to someone; Q6NEW is a new license.
    data_set daily{hd("1", "Q1ABC", "C", "01/01/2020", "02/01/2025") +
                       hd("2", "Q2VAN", "A", "02/01/2025", "", "HV") +
                       hd("30", "Q3DUP", "C", "01/01/2005", "02/01/2025") +
                       hd("7", "Q4X", "A", "02/01/2025") +
                       hd("6", "Q6NEW", "A", "02/01/2025"),
                   en("1", "Q1ABC", "Ann", "Abel", "1") +
                       en("2", "Q2VAN", "Ben", "Bell", "2") +
                       en("30", "Q3DUP", "Cal", "Old", "30") +
                       en("7", "Q4X", "Fay", "Fox", "7") +
                       en("6", "Q6NEW", "Gus", "Gray", "6"),
                   am("1", "Q1ABC", "E") + am("2", "Q2VAN", "G", "Q2OLD") +
                       am("30", "Q3DUP", "T") + am("7", "Q4X", "T") +
                       am("6", "Q6NEW", "T"),
                   "File Creation Date: Sun Feb 02 18:02:11 EST 2025\n"};
    uls_import_summary u;
    // The callbook is both the start and the target of the update, as run_import gives no `base`.
    ASSERT_TRUE(run_import(write_set(dir, "daily", daily), cb, &u, &err, true))
        << err;
    EXPECT_EQ(column_of(cb, "Q1ABC", k_status), "Cancelled");
    EXPECT_EQ(column_of(cb, "Q2VAN", k_last), "Bell");
    // Q2OLD held an ordinary row until now. License 2 no longer holds that call and names it as
    // its previous one, so the row becomes type X.
    EXPECT_EQ(column_of(cb, "Q2OLD", k_last), "NOW Q2VAN");
    EXPECT_EQ(column_of(cb, "Q2OLD", k_type), "X");
    // License 30 is in the daily and so competes for Q3DUP, but it is cancelled, while the row in
    // place belongs to an active license with another FRN. That row stays, and it is the one
    // counted in `kept_rows` below.
    EXPECT_EQ(column_of(cb, "Q3DUP", k_last), "New");  // the old holder lost
    // The weekly left Q4X as "NOW Q4NEW". An active license of its own takes the call back, and
    // the type X must go along with the old name.
    EXPECT_EQ(column_of(cb, "Q4X", k_last), "Fox");
    EXPECT_EQ(column_of(cb, "Q4X", k_type), "");
    EXPECT_EQ(column_of(cb, "Q6NEW", k_last), "Gray");
    EXPECT_EQ(column_of(cb, "Q5KEEP", k_last), "Eck");  // not in the daily
    EXPECT_EQ(u.kept_rows, 1);
    // Only Q2OLD. The type X row of Q4X came from the weekly and is gone.
    EXPECT_EQ(u.replaced_rows, 1);
    // From `counts`, dated February 2; the newest date in the records is February 1.
    EXPECT_EQ(u.data_date, 20250202u);
    // True exactly in the pass whose table was dropped; the rows expected above are the same in
    // both.
    EXPECT_EQ(u.without_license_table, !keeps_licenses);
    EXPECT_FALSE(file_exists(cb + ".new"));
  }
}

// Every row of a callbook, one line each, in call order.
std::string all_rows(const std::string& callbook) {
  // Reads the table through SQLite itself, with every column, so two callbooks can be compared in
  // full and a column added later is included by itself. The rows are sorted by call because the
  // order in which an update and a full import store them may differ. The file is opened
  // read-only, so the comparison cannot create or change it.
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(callbook.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) !=
      SQLITE_OK) {
    // SQLite can hand out a handle even when opening fails, and it has to be closed in that case
    // too.
    sqlite3_close(db);
    return "cannot open";
  }
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT * FROM callsign ORDER BY call", -1, &st,
                     nullptr);
  while (sqlite3_step(st) == SQLITE_ROW) {
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      const unsigned char* t = sqlite3_column_text(st, i);
      // A NULL column gives a null pointer and is left out, while an empty text still prints its
      // name. The two are therefore told apart in a comparison.
      if (t)
        out += std::string(sqlite3_column_name(st, i)) + "=" +
               reinterpret_cast<const char*>(t) + " ";
    }
    out += "\n";
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

// States the main rule for updates: a weekly set plus a daily one must give the same rows as a
// full import of the data as it stands after the daily. Each license is described once with its
// state before and after, and the three sets are put together from that, so a new situation needs
// only one more entry in the table.
TEST(uls_import, an_update_gives_the_rows_a_full_import_of_the_data_gives) {
  // Licenses by identifier: weekly state, and the daily's new state.
  struct license_case {
    std::string usi, hd_weekly, en_weekly, am_weekly;
    std::string hd_daily, en_daily, am_daily;  // empty: not in the daily
  };
  const license_case licenses[] = {
      // Cancelled by its holder.
      {"1", hd("1", "Q1ABC", "A", "01/01/2020"),
       en("1", "Q1ABC", "Ann", "Abel", "1"), am("1", "Q1ABC", "E"),
       hd("1", "Q1ABC", "C", "01/01/2020", "02/01/2025"),
       en("1", "Q1ABC", "Ann", "Abel", "1"), am("1", "Q1ABC", "E")},
      // Moved to a vanity call, the old one not named.
      {"2", hd("2", "Q2OLD", "A", "01/01/2020"),
       en("2", "Q2OLD", "Ben", "Bell", "2"), am("2", "Q2OLD", "G"),
       hd("2", "Q2VAN", "A", "02/01/2025", "", "HV"),
       en("2", "Q2VAN", "Ben", "Bell", "2"), am("2", "Q2VAN", "G")},
      // Moved, the old one named: it answers with the new call.
      {"3", hd("3", "Q3MOV", "A", "01/01/2020"),
       en("3", "Q3MOV", "Cid", "Cole", "3"), am("3", "Q3MOV", "E"),
       hd("3", "Q3NEW", "A", "02/01/2025", "", "HV"),
       en("3", "Q3NEW", "Cid", "Cole", "3"), am("3", "Q3NEW", "E", "Q3MOV")},
      // A call held before: the old holder's license is cancelled.
      {"4", hd("4", "Q4DUP", "A", "01/01/2021"),
       en("4", "Q4DUP", "Dee", "New", "4"), am("4", "Q4DUP", "E"), "", "", ""},
      {"40", hd("40", "Q4DUP", "E", "01/01/2005"),
       en("40", "Q4DUP", "Dan", "Old", "40"), am("40", "Q4DUP", "T"),
       hd("40", "Q4DUP", "C", "01/01/2005", "02/01/2025"),
       en("40", "Q4DUP", "Dan", "Old", "40"), am("40", "Q4DUP", "T")},
      // Untouched.
      {"5", hd("5", "Q5KEEP", "E", "01/01/2010"),
       en("5", "Q5KEEP", "Eve", "Eck", "5"), am("5", "Q5KEEP", "T"), "", "",
       ""},
      // New.
      {"6", "", "", "", hd("6", "Q6NEW", "A", "02/01/2025"),
       en("6", "Q6NEW", "Gus", "Gray", "6"), am("6", "Q6NEW", "T")},
      // Moved away unnamed, and its old call granted to someone else.
      {"7", hd("7", "Q7RE", "A", "01/01/2019"),
       en("7", "Q7RE", "Hal", "Hart", "7"), am("7", "Q7RE", "G"),
       hd("7", "Q7VAN", "A", "02/01/2025", "", "HV"),
       en("7", "Q7VAN", "Hal", "Hart", "7"), am("7", "Q7VAN", "G")},
      {"70", "", "", "", hd("70", "Q7RE", "A", "02/01/2025", "", "HV"),
       en("70", "Q7RE", "Ida", "Ives", "70"), am("70", "Q7RE", "E")},
  };
  // `weekly` gets the old records and `daily` the new ones. `whole` gets the new ones where there
  // are some and the old ones otherwise: license 4 goes into `weekly` and `whole`, license 6 into
  // `daily` and `whole`, and license 1 into all three, in two versions.
  data_set weekly, daily, whole;
  for (const license_case& l : licenses) {
    weekly.hd += l.hd_weekly;
    weekly.en += l.en_weekly;
    weekly.am += l.am_weekly;
    daily.hd += l.hd_daily;
    daily.en += l.en_daily;
    daily.am += l.am_daily;
    // The data after the day: the daily's records replace the license's.
    const bool changed = !l.hd_daily.empty();
    whole.hd += changed ? l.hd_daily : l.hd_weekly;
    whole.en += changed ? l.en_daily : l.en_weekly;
    whole.am += changed ? l.am_daily : l.am_weekly;
  }
  temp_dir dir;
  const std::string updated = dir.file("updated.db");
  const std::string full = dir.file("full.db");
  uls_import_summary s;
  std::string err;
  ASSERT_TRUE(run_import(write_set(dir, "weekly", weekly), updated, &s, &err))
      << err;
  uls_import_summary u;
  // Updates the file in place, while the import after it builds `full` on its own from the merged
  // set. Neither file is made from the other, so equal rows are not a matter of copying.
  ASSERT_TRUE(
      run_import(write_set(dir, "daily", daily), updated, &u, &err, true))
      << err;
  ASSERT_TRUE(run_import(write_set(dir, "whole", whole), full, &s, &err))
      << err;
  EXPECT_EQ(all_rows(updated), all_rows(full));
  // No record of the daily mentions Q2OLD. The row can only be found through the callbook's record
  // that license 2 made it, which is why this test, unlike the one before, needs that record.
  EXPECT_EQ(column_of(updated, "Q2OLD", k_last), "-");
  // License 7 gives up the call in the same daily in which license 70 receives it. The old row has
  // to be removed before the new holder's is put, or the removal would take the new row away.
  EXPECT_EQ(column_of(updated, "Q7RE", k_last), "Ives");
  // Q2OLD; Q3MOV, which then answers with the new call; Q7RE, before its
  // new holder.
  EXPECT_EQ(u.removed_rows, 3);
  EXPECT_FALSE(u.without_license_table);

  // A second daily on the same day changes nothing more.
  ASSERT_TRUE(
      run_import(write_set(dir, "daily", daily), updated, &u, &err, true))
      << err;
  // The licenses are already recorded under their new calls, so applying the same set again finds
  // nothing to move and leaves the same rows.
  EXPECT_EQ(all_rows(updated), all_rows(full));

  // Another source's import keeps the record of the licenses: the next
  // daily still moves license 6 away from Q6NEW.
  tsv_import_summary t;
  progress_meter quiet(false);
  // Adds a row of another source to the same callbook. The import of a text file writes the
  // callbook anew as far as its own rows go, and it must carry the record of licenses over with
  // the rows it keeps.
  ASSERT_TRUE(import_tsv(dir.write("own.tsv", "call\tlast_name\nQ9OWN\tOwn\n"),
                         updated, &quiet, &t, &err))
      << err;
  // License 6 moves again and does not name Q6NEW as its previous call. Had the record of licenses
  // been lost in the step before, the row of Q6NEW would remain.
  data_set next{hd("6", "Q6VAN", "A", "03/01/2025", "", "HV"),
                en("6", "Q6VAN", "Gus", "Gray", "6"), am("6", "Q6VAN", "T"),
                ""};
  uls_import_summary n;
  ASSERT_TRUE(run_import(write_set(dir, "next", next), updated, &n, &err, true))
      << err;
  EXPECT_EQ(column_of(updated, "Q6NEW", k_last), "-");
  EXPECT_EQ(column_of(updated, "Q6VAN", k_last), "Gray");
  // Rows of other sources are not part of the update and stay as they are.
  EXPECT_EQ(column_of(updated, "Q9OWN", k_last), "Own");
  EXPECT_EQ(n.removed_rows, 1);
}

// Tells a quiet day from an incomplete set by means of `counts`: a daily may lack the files that
// `counts` does not list.
TEST(uls_import, a_daily_of_a_day_without_changes_holds_only_counts) {
  temp_dir dir;
  const std::string cb = dir.file("cb.db");
  uls_import_summary s;
  std::string err;
  ASSERT_TRUE(run_import(write_set(dir, "weekly", sample()), cb, &s, &err))
      << err;
  const std::string rows = all_rows(cb);
  dir.write("sunday/counts",
            "File Creation Date: Mon Sep  7 08:00:09 EDT 2026\r\n");
  uls_import_summary u;
  // No license file is there and none is listed, so the update succeeds, puts no rows and leaves
  // the existing ones alone.
  ASSERT_TRUE(run_import(dir.file("sunday"), cb, &u, &err, true)) << err;
  EXPECT_EQ(all_rows(cb), rows);
  EXPECT_EQ(u.rows, 0);
  // A daily whose counts names a file that is not there is incomplete.
  dir.write("monday/counts",
            "File Creation Date: Tue Sep  8 08:00:09 EDT 2026\r\n"
            "   819 /home/pubacc/scripts/licdayzipdata/HD.dat\r\n");
  // This `counts` gives 819 lines for HD.dat, so its absence means lost changes, and the update
  // fails where the one before it passed.
  EXPECT_FALSE(run_import(dir.file("monday"), cb, &u, &err, true));
  EXPECT_NE(err.find("no HD.dat"), std::string::npos) << err;
  EXPECT_EQ(all_rows(cb), rows);
}

// Refusal must protect the callbook in an update too, where the file that is read as the start is
// also the one to be replaced.
TEST(uls_import, a_failed_update_keeps_the_callbook) {
  temp_dir dir;
  const std::string cb = dir.file("cb.db");
  uls_import_summary s;
  std::string err;
  ASSERT_TRUE(run_import(write_set(dir, "weekly", sample()), cb, &s, &err))
      << err;
  const std::string before = read_file(cb);
  // The only line of HD is too short, so one line fails and none can be read.
  data_set broken{"HD|1|short\r\n", "", "", ""};
  EXPECT_FALSE(run_import(write_set(dir, "daily", broken), cb, &s, &err, true));
  EXPECT_EQ(read_file(cb), before);
  EXPECT_FALSE(file_exists(cb + ".new"));
  // An update needs a callbook to start from.
  EXPECT_FALSE(run_import(write_set(dir, "daily2", sample()),
                          dir.file("none.db"), &s, &err, true));
  // Without a callbook to start from, the update fails and does not turn into a full import: the
  // daily's rows alone would look like a whole callbook.
  EXPECT_FALSE(file_exists(dir.file("none.db")));
}

#if KELPO_HAVE_LIBARCHIVE
using testdata::make_zip;

// The same import from an archive. CO.dat is not one of the files that are used and must be passed
// over, and `counts` is found inside the archive as it is in a folder.
TEST(uls_import, reads_a_zip_archive) {
  temp_dir dir;
  const std::string zip =
      dir.write("l_amat.zip",
                make_zip({{"AM.dat", testdata::k_sample_am},
                          {"CO.dat", "CO|9100006||QC7QT|05/02/2023|x||\r\n"},
                          {"EN.dat", testdata::k_sample_en},
                          {"HD.dat", testdata::k_sample_hd},
                          {"counts",
                           "File Creation Date: Sun Sep 28 "
                           "18:02:11 EDT 2025\n"}}));
  const std::string cb = dir.file("cb.db");
  uls_import_summary s;
  std::string err;
  ASSERT_TRUE(run_import(zip, cb, &s, &err)) << err;
  EXPECT_EQ(s.licenses, 13);
  EXPECT_EQ(s.data_date, 20250928u);
  EXPECT_EQ(column_of(cb, "QD8KLM", k_last), "NOW Q8ZZ");
  // In messages a file from an archive is named by the archive, a colon and the member, so a
  // reader can tell where a bad line is.
  EXPECT_NE(s.files[1].name.find("l_amat.zip:EN.dat"), std::string::npos);

  // Holds HD.dat alone; the error must name a file that the archive lacks.
  const std::string partial =
      dir.write("partial.zip", make_zip({{"HD.dat", testdata::k_sample_hd}}));
  EXPECT_FALSE(run_import(partial, dir.file("p.db"), &s, &err));
  EXPECT_NE(err.find("EN.dat"), std::string::npos) << err;
  // Starts with the signature of a zip entry but has nothing valid after it, so a look at the
  // first bytes does not reveal the damage. The import must fail all the same and create no
  // callbook.
  const std::string junk = dir.write("junk.zip", "PK\x03\x04 not really");
  EXPECT_FALSE(run_import(junk, dir.file("j.db"), &s, &err));
  EXPECT_FALSE(file_exists(dir.file("j.db")));
}
#endif

}  // namespace
}  // namespace kelpo::callbook
