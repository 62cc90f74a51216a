#include "tools/directory_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "lookup/directory.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"
#include "tools/directory_format.h"

namespace kelpo::tools {
namespace {

using namespace std::string_literals;

namespace df = directory_format;
using kelpo::testing::bin_path;
using kelpo::testing::read_file;
using kelpo::testing::run_program;
using kelpo::testing::temp_dir;

// The tools' format constants and the door's must never drift apart.
static_assert(df::k_entry_size == kelpo::k_index_entry_size);
static_assert(df::k_key_size == kelpo::k_index_key_size);
static_assert(df::k_record_size == kelpo::k_directory_record_size);
static_assert(df::k_text_offset == kelpo::k_directory_text_offset);

std::string keys_of(const std::vector<directory_entry>& entries) {
  std::string s;
  for (const directory_entry& e : entries) s += e.key + "=" + e.text + ";";
  return s;
}

TEST(directory_list, parses_lines_as_the_sysop_means_them) {
  struct row {
    const char* input;
    const char* entries;  // key=text; in record order
    size_t errors, warnings;
  } rows[] = {
      {"Q1ABC\tClub meets Tuesdays\n", "Q1ABC=Club meets Tuesdays;", 0, 0},
      {"q1abc\tlower case call\r\n", "Q1ABC=lower case call;", 0, 0},
      {"# comment\n\n   \nQ2XYZ\tnote", "Q2XYZ=note;", 0, 0},
      {"  Q2XYZ  \t  padded note  \n", "Q2XYZ=padded note;", 0, 0},
      {"Q1ABCDEF\tlong call\n", "Q1ABCD=long call;", 0, 1},
      {"Q1ABC\tfirst\nQ1ABC\tsecond\n", "Q1ABC=first;", 0, 1},
      {"Q1ABCDE\tfirst\nQ1ABCDX\tsecond\n", "Q1ABCD=first;", 0, 3},
      {"Q1ABC\t\n", "Q1ABC=;", 0, 1},
      {"VE3/Q1A\tportable\n", "VE3/Q1=portable;", 0, 1},
      {"Q1ABC no tab\n", "", 1, 0},
      {"\tno call\n", "", 1, 0},
      {"Q1-ABC\tbad character\n", "", 1, 0},
  };
  for (const row& r : rows) {
    std::vector<directory_entry> entries;
    list_report report;
    bool ok = parse_directory_list(r.input, "list", &entries, &report);
    EXPECT_EQ(keys_of(entries), r.entries) << r.input;
    EXPECT_EQ(report.errors.size(), r.errors) << r.input;
    EXPECT_EQ(report.warnings.size(), r.warnings) << r.input;
    EXPECT_EQ(ok, r.errors == 0) << r.input;
  }
}

TEST(directory_list, reports_bad_lines_with_file_and_line) {
  std::string list = "Q1ABC\tone\n# two\nbroken line\nQ1ABC\tagain\n";
  list += "Q2XYZ\tzero\0byte\n"s;
  std::vector<directory_entry> entries;
  list_report report;
  EXPECT_FALSE(parse_directory_list(list, "calls.tsv", &entries, &report));
  ASSERT_EQ(report.errors.size(), 2u);
  EXPECT_EQ(report.errors[0].rfind("calls.tsv:3: ", 0), 0u) << report.errors[0];
  EXPECT_EQ(report.errors[1].rfind("calls.tsv:5: ", 0), 0u) << report.errors[1];
  ASSERT_EQ(report.warnings.size(), 1u);
  EXPECT_NE(report.warnings[0].find("calls.tsv:4: Q1ABC was given on line 1"),
            std::string::npos);
}

TEST(directory_list, cuts_texts_at_the_record_capacity) {
  std::string text(200, 'x');
  std::vector<directory_entry> entries;
  list_report report;
  ASSERT_TRUE(parse_directory_list("Q1ABC\t" + text, "l", &entries, &report));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].text.size(), df::k_text_max);
  std::string data = encode_directory_data(entries);
  ASSERT_EQ(data.size(), df::k_record_size);
  EXPECT_EQ(data.find_first_not_of('\0'), df::k_text_offset);
  EXPECT_EQ(data.back(), '\0');  // the end mark always fits
}

std::vector<directory_entry> sample_entries() {
  // Keys chosen so that record order, text order and byte order all differ,
  // with prefixes of each other and '/' (below the digits).
  const char* calls[] = {"QZ9", "Q1ABC", "Q1",  "Q1AB",
                         "Q10", "Q1/P",  "A1A", "QE0PQR"};
  std::vector<directory_entry> entries;
  int n = 0;
  for (const char* c : calls)
    entries.push_back({c, std::string("text of ") + c, ++n});
  return entries;
}

TEST(directory_files, round_trip_through_the_reader) {
  std::vector<directory_entry> entries = sample_entries();
  directory_listing listing = read_directory(encode_directory_index(entries),
                                             encode_directory_data(entries));
  EXPECT_TRUE(listing.problems.empty()) << listing.problems[0];
  ASSERT_EQ(listing.entries.size(), entries.size());
  EXPECT_EQ(listing.records, static_cast<int64_t>(entries.size()));
  std::vector<std::string> order;
  for (const listed_entry& e : listing.entries) {
    order.push_back(e.key);
    EXPECT_EQ(e.text, "text of " + e.key);
    EXPECT_EQ(entries[e.record].key, e.key);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"A1A", "Q1", "Q1/P", "Q10", "Q1AB",
                                             "Q1ABC", "QE0PQR", "QZ9"}));
}

// The door's own binary search must find every key written, and no other.
TEST(directory_files, the_door_finds_every_key_written) {
  temp_dir dir;
  std::vector<directory_entry> entries = sample_entries();
  std::string err;
  ASSERT_TRUE(write_directory(dir.path(), entries, &err)) << err;
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(find_directory_record(dir.path().c_str(), entries[i].key.c_str()),
              static_cast<int32_t>(i))
        << entries[i].key;
  }
  for (const char* absent : {"A", "Q", "Q0", "Q1A", "Q1ABD", "QZZ", "ZZZ"}) {
    EXPECT_EQ(find_directory_record(dir.path().c_str(), absent), -1) << absent;
  }
  // A longer key is searched by its first six characters.
  EXPECT_EQ(find_directory_record(dir.path().c_str(), "QE0PQRX"), 7);
}

std::string entry(const std::string& key, int32_t record) {
  std::string e = key;
  e.resize(df::k_key_size, '\0');
  for (int i = 0; i < 4; ++i)
    e += static_cast<char>((static_cast<uint32_t>(record) >> (8 * i)) & 0xff);
  return e;
}

std::string record(const std::string& text) {
  std::string r(df::k_record_size, '\0');
  r.replace(df::k_text_offset, text.size(), text);
  return r;
}

TEST(directory_files, reader_names_each_fault) {
  std::string two = record("one") + record("two");
  struct row {
    std::string index, data;
    const char* problem;  // a part of the one problem expected; null for none
  } rows[] = {
      {entry("Q1ABC", 0) + entry("Q2XYZ", 1), two, nullptr},
      {entry("Q1ABC", 0) + "abc", two, "not a whole number of 10-byte entries"},
      {entry("Q1ABC", 0), two + "x", "not a whole number of 194-byte records"},
      {entry("Q2XYZ", 0) + entry("Q1ABC", 1), two,
       "out of order after entry 0"},
      {entry("Q1ABC", 0) + entry("Q1ABC", 1), two, "the same key as entry 0"},
      {entry("Q1ABC", 2), two, "record 2 is not in WP.SYS (2 records)"},
      {entry("Q1ABC", -1), two, "record -1 is not in WP.SYS"},
      {entry("q1abc", 0), two, "lower-case"},
      {entry("", 0), two, "the key is empty"},
      {"Q1\0BC\0\0\0\0\0"s, two, "bytes after the key's end"},
      {entry("Q1ABC", 0), std::string(df::k_record_size, 'x'), "no end mark"},
  };
  for (const row& r : rows) {
    directory_listing l = read_directory(r.index, r.data);
    if (!r.problem) {
      EXPECT_TRUE(l.problems.empty()) << l.problems[0];
      continue;
    }
    ASSERT_EQ(l.problems.size(), 1u) << r.problem;
    EXPECT_NE(l.problems[0].find(r.problem), std::string::npos)
        << l.problems[0];
  }
}

// Files cut at every length read without a fault and name the cut.
TEST(directory_files, reader_survives_files_cut_at_every_length) {
  std::vector<directory_entry> entries = sample_entries();
  std::string index = encode_directory_index(entries);
  std::string data = encode_directory_data(entries);
  for (int which = 0; which < 2; ++which) {
    const std::string& whole = which == 0 ? index : data;
    size_t unit = which == 0 ? df::k_entry_size : df::k_record_size;
    for (size_t n = 0; n <= whole.size(); ++n) {
      // An exact allocation, so that a read past the end is caught.
      std::unique_ptr<char[]> cut(new char[n ? n : 1]);
      std::memcpy(cut.get(), whole.data(), n);
      std::string_view part(cut.get(), n);
      directory_listing l =
          which == 0 ? read_directory(part, data) : read_directory(index, part);
      if (n % unit != 0) {
        EXPECT_FALSE(l.problems.empty()) << "cut at " << n;
      }
      if (which == 0) {
        EXPECT_EQ(l.entries.size(), n / unit);
      }
    }
  }
}

TEST(kelpo_directory, builds_and_lists_a_directory) {
  temp_dir dir;
  std::string list =
      dir.write("calls.tsv", "# sample\nQ2XYZ\tClub\nq1abc\tSysop\n");
  auto r = run_program(
      {bin_path("kelpo-directory"), "build", list, "--dir", dir.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir.file("WP.SYS")).size(), 2 * df::k_record_size);
  EXPECT_EQ(read_file(dir.file("WP_SYS.NDX")),
            entry("Q1ABC", 1) + entry("Q2XYZ", 0));

  r = run_program({bin_path("kelpo-directory"), "list", dir.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(
      r.out,
      "Q1ABC       1  Sysop\nQ2XYZ       0  Club\n2 entries, 2 records\n");
}

TEST(kelpo_directory, writes_nothing_when_a_line_is_bad) {
  temp_dir dir;
  dir.write("WP.SYS", "old");
  std::string list =
      dir.write("calls.tsv", "Q1ABC\tfine\nQ2XYZ without a tab\n");
  auto r = run_program(
      {bin_path("kelpo-directory"), "build", list, "--dir", dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("calls.tsv:2: no tab"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(dir.file("WP.SYS")), "old");
  EXPECT_FALSE(kelpo::testing::file_exists(dir.file("WP_SYS.NDX")));
}

TEST(kelpo_directory, list_names_problems_and_fails) {
  temp_dir dir;
  dir.write("wp_sys.ndx",
            entry("Q2XYZ", 0) + entry("Q1ABC", 5));  // case as on a DOS disk
  dir.write("WP.SYS", record("only one"));
  auto r = run_program({bin_path("kelpo-directory"), "list", dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("entry 1 (Q1ABC): out of order"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("record 5 is not in WP.SYS"), std::string::npos)
      << r.err;
  r = run_program({bin_path("kelpo-directory"), "list", dir.file("nowhere")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("nowhere/WP_SYS.NDX does not exist: the folder " +
                       dir.file("nowhere") + " does not exist"),
            std::string::npos)
      << r.err;
}

}  // namespace
}  // namespace kelpo::tools
