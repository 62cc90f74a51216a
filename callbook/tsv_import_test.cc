#include "callbook/tsv_import.h"

#include <gtest/gtest.h>

#include <string>

#include "callbook/reader.h"
#include "callbook/row_text_testing.h"
#include "callbook/schema.h"
#include "callbook/writer.h"
#include "testing/temp_dir.h"

namespace kelpo::callbook {
namespace {

using kelpo::testing::file_exists;
using kelpo::testing::read_file;
using kelpo::testing::temp_dir;
using testdata::row_text;

bool run(const std::string& input, const std::string& output,
         tsv_import_summary* s, std::string* err) {
  progress_meter quiet(false);
  return import_tsv(input, output, &quiet, s, err);
}

TEST(tsv_import, imports_rows_by_their_header) {
  temp_dir dir;
  const std::string in =
      dir.write("list.tsv",
                "\xEF\xBB\xBF"
                "Call\tlast_name\tFIRST_NAME\tcity\tgranted\r\n"
                "q1abc\tM\xC3\xBCller\tJos\xC3\xA9\tK\xC3\xB6ln\t20200115\r\n"
                "\r\n"
                "Q2XYZ\t Hilltop Club \r\n"                     // fewer fields
                "Q3TOO\tMany\tFields\tIn\t20200101\textra\r\n"  // more fields
                "\tNo\tCall\r\n"                                // no call sign
                "Q4 BAD\tBlank\r\n"                             // not one word
                "Q1ABC\tLater\tLine\tBonn\t20210301\r\n");  // replaces line 2
  const std::string cb = dir.file("cb.db");
  tsv_import_summary s;
  std::string err;
  ASSERT_TRUE(run(in, cb, &s, &err)) << err;
  EXPECT_EQ(s.rows, 2);
  EXPECT_EQ(s.duplicates, 1);
  EXPECT_EQ(s.data_date, "20210301");
  ASSERT_EQ(s.problems.count, 3);
  EXPECT_EQ(s.problems.first[0].line, 5);
  EXPECT_EQ(s.problems.first[1].line, 6);
  EXPECT_EQ(s.problems.first[2].line, 7);
  EXPECT_EQ(row_text(cb, "Q1ABC"),
            "call=Q1ABC first_name=Line last_name=Later city=Bonn "
            "granted=20210301");
  EXPECT_EQ(row_text(cb, "Q2XYZ"), "call=Q2XYZ last_name=Hilltop Club");

  // UTF-8 is stored as CP437.
  const std::string in2 = dir.write(
      "two.tsv",
      "call\tlast_name\tfirst_name\nQ5ABC\tM\xC3\xBCller\tJos\xC3\xA9\n");
  ASSERT_TRUE(run(in2, cb, &s, &err)) << err;
  EXPECT_EQ(row_text(cb, "Q5ABC"),
            "call=Q5ABC first_name=Jos\x82 last_name=M\x81ller");
}

TEST(tsv_import, refuses_a_line_with_a_field_longer_than_a_callbook_text) {
  temp_dir dir;
  const std::string fits(k_longest_tsv_field, 'x');
  const std::string in = dir.write(
      "long.tsv", "call\tlast_name\tcity\n"
                  "Q1FIT\t" + fits + "\t " + fits + " \n"
                  "Q1LNG\tShort\t" + fits + "y\n"
                  "Q1ABC\tAbbot\n");
  const std::string cb = dir.file("cb.db");
  tsv_import_summary s;
  std::string err;
  ASSERT_TRUE(run(in, cb, &s, &err)) << err;
  EXPECT_EQ(s.rows, 2);
  ASSERT_EQ(s.problems.count, 1);
  EXPECT_EQ(s.problems.first[0].line, 3);
  EXPECT_EQ(s.problems.first[0].reason,
            "field 3 (city) is 256 bytes long; a callbook text holds at most "
            "255");
  EXPECT_EQ(row_text(cb, "Q1FIT"),
            "call=Q1FIT last_name=" + fits + " city=" + fits);
}

TEST(tsv_import, only_real_dates_date_the_data) {
  temp_dir dir;
  const std::string in = dir.write(
      "dates.tsv", "call\tgranted\nQ1\t20241399\nQ2\t20230230\nQ3\t00000001\n"
                   "Q4\t20220615\n");
  tsv_import_summary s;
  std::string err;
  ASSERT_TRUE(run(in, dir.file("cb.db"), &s, &err)) << err;
  EXPECT_EQ(s.data_date, "20220615");
}

TEST(tsv_import, a_bad_header_fails_and_names_the_fault) {
  const struct {
    const char* name;
    const char* header;
    const char* message;
  } cases[] = {
      {"unknown columns", "call\tsurname\tcity\tshoe size\n",
       "unknown columns \"surname\", \"shoe size\""},
      {"no call column", "last_name\tcity\n", "no column call"},
      {"a column twice", "call\tcity\tCITY\n", "column city named twice"},
      {"an empty name", "call\t\tcity\n", "field 2 of the header names no"},
      {"an empty file", nullptr, "empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    const std::string cb = dir.file("cb.db");
    {
      callbook_writer w;
      std::string err;
      ASSERT_TRUE(w.create(cb, &err)) << err;
      ASSERT_TRUE(w.finish(&err)) << err;
    }
    const std::string before = read_file(cb);
    const std::string in = dir.write(
        "list.tsv", c.header ? std::string(c.header) + "Q1ABC\tx\ty\tz\n" : "");
    tsv_import_summary s;
    std::string err;
    EXPECT_FALSE(run(in, cb, &s, &err));
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(read_file(cb), before);
    EXPECT_FALSE(file_exists(cb + ".new"));
  }
}

TEST(tsv_import, fails_without_a_usable_row) {
  temp_dir dir;
  const std::string in = dir.write("list.tsv", "call\tcity\n\tAnytown\n\n");
  tsv_import_summary s;
  std::string err;
  EXPECT_FALSE(run(in, dir.file("cb.db"), &s, &err));
  EXPECT_NE(err.find("no usable rows"), std::string::npos) << err;
  EXPECT_FALSE(file_exists(dir.file("cb.db")));
  EXPECT_FALSE(file_exists(dir.file("cb.db.new")));
  EXPECT_FALSE(run(dir.file("missing.tsv"), dir.file("cb.db"), &s, &err));
  EXPECT_NE(err.find("missing.tsv"), std::string::npos) << err;
}

}  // namespace
}  // namespace kelpo::callbook
