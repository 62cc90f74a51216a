#include "tools/country_lines.h"

#include <gtest/gtest.h>

#include "config/run_context.h"
#include "lookup/country_ranges.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"
#include "tools/board_text.h"

namespace kelpo::tools {
namespace {

using kelpo::testing::bin_path;
using kelpo::testing::read_file;
using kelpo::testing::run_program;
using kelpo::testing::source_path;
using kelpo::testing::temp_dir;

countrys_scan scan_file(const std::string& path) {
  std::vector<text_piece> pieces;
  EXPECT_TRUE(read_text_pieces(path, kelpo::k_country_piece, &pieces)) << path;
  return scan_countrys(pieces);
}

std::string name_for(const countrys_scan& scan, const std::string& key) {
  int i = find_scanned_range(scan, key);
  return i < 0 ? "" : scan.ranges[i].name;
}

// The door's own search, reading the same file.
std::string door_name_for(const std::string& dir, const std::string& key) {
  std::snprintf(g_run.config.cdrom_path, sizeof g_run.config.cdrom_path, "%s/", dir.c_str());
  char name[64] = {};
  find_country(key.c_str(), name, sizeof name);
  return name;
}

TEST(countrys, regenerating_gives_the_committed_file) {
  temp_dir dir;
  std::string out = dir.file("countrys");
  auto r = run_program(
      {bin_path("kelpo-board"), "countries", dir.path(), "--itu",
       "--itu-table", source_path("examples/board/src/itu-series.tsv"),
       "--refinements",
       source_path("examples/board/src/countrys-refinements.tsv")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(out), read_file(source_path("examples/board/countrys")))
      << "rebuild with: cmake --build build --target kelpo_update_board";
}

TEST(countrys, sample_file_names_the_countries_of_well_known_prefixes) {
  std::string board = source_path("examples/board");
  countrys_scan scan = scan_file(board + "/countrys");
  EXPECT_EQ(scan.unread_pieces, 0);
  EXPECT_TRUE(scan.notes.empty());
  struct row {
    const char* key;
    const char* name;
  } rows[] = {
      {"Q1ABC", "Sample callbook (invented calls)"},
      {"QD8KLM", "Sample callbook (invented calls)"},
      {"KH6ABC", "Hawaii"},
      {"KH7KA", "Kure Island"},
      {"KH7XY", "Hawaii"},
      {"KL7AA", "Alaska"},
      {"WP4ZZ", "Puerto Rico"},
      {"K1ABC", "United States"},
      {"W1AW", "United States"},
      {"VE3ABC", "Canada - Ontario"},
      {"VA7XX", "Canada - British Columbia"},
      {"VE0MM", "Canada"},
      {"GM4XYZ", "Scotland"},
      {"2E0AAA", "United Kingdom"},
      {"G4ABC", "United Kingdom"},
      {"VP9AA", "Bermuda"},
      {"JA1ABC", "Japan"},
      {"SSM1", "Egypt"},
      {"SSN1", "Sudan"},
      {"4U1UN", "United Nations"},
      {"ZZ9Z", "Brazil"},
      {"3D2AB", "Fiji"},
      {"3DA0XY", "Eswatini"},
      // Prefixes no series holds, or that the table gives the wrong state.
      {"1A0KM", "Sovereign Military Order of Malta"},
      {"Z61AB", "Kosovo"},
      {"S01WS", "Western Sahara"},
      {"HB0ABC", "Liechtenstein"},
      {"HE0A", "Liechtenstein"},
      {"HB9ABC", "Switzerland"},
      {"U1ABC", "Russian Federation"},
      {"U5ABC", "Ukraine"},
      {"U9ABC", "Asiatic Russia"},
      {"SS1AB", "Egypt"},
      {"L1AB", "Argentina"},
      {"L20A", "Argentina"},
      {"H5AB", "South Africa"},
      {"S4AB", "South Africa"},
      {"V9AB", "South Africa"},
      // Entities apart from the state whose series they sign.
      {"EA8ABC", "Canary Islands"},
      {"EB8AB", "Canary Islands"},
      {"EA1ABC", "Spain"},
      {"EB1AB", "Spain"},
      {"IS0ABC", "Sardinia"},
      {"IT9ABC", "Sicily"},
      {"I1ABC", "Italy"},
      {"UA9ABC", "Asiatic Russia"},
      {"R9AB", "Asiatic Russia"},
      {"RA0AB", "Asiatic Russia"},
      {"UA2AB", "Kaliningrad"},
      {"UA3ABC", "Russian Federation"},
      {"BV2AB", "Taiwan"},
      {"BY1AB", "China"},
      {"TK5AB", "Corsica"},
      {"TKA", "France"},
      {"JW5AB", "Svalbard"},
      {"CU2AB", "Azores"},
      {"CT3AB", "Madeira"},
      {"CT1AB", "Portugal"},
      {"VP8AB", "Falkland Islands"},
      {"VP9AA", "Bermuda"},
      {"ZF1AB", "Cayman Islands"},
      {"9M6AB", "East Malaysia"},
      {"9M2AB", "Malaysia"},
      {"OH0AB", "Aland Islands"},
      {"FM5AB", "Martinique"},
  };
  for (const row& r : rows) {
    EXPECT_EQ(name_for(scan, r.key), r.name) << r.key;
    EXPECT_EQ(door_name_for(board, r.key), r.name) << r.key;
  }
}

TEST(range_list, rejects_malformed_lines_with_file_and_line) {
  struct row {
    const char* line;
    const char* error;  // null: accepted
  } rows[] = {
      {"KH6\tKH7\tHawaii", nullptr},
      {"# comment", nullptr},
      {"   ", nullptr},
      {"KH6 KH7 Hawaii", "want low<TAB>high<TAB>name"},
      {"KH6\tKH7", "want low<TAB>high<TAB>name"},
      {"ABCDEF\tB\tToo long", "1 to 5 characters"},
      {"A B\tB\tBlank inside", "1 to 5 characters"},
      {"\tB\tEmpty low", "1 to 5 characters"},
      {"A\tB\t", "1 to 50 characters"},
      {"A\tB\tName with\ttab", "1 to 50 characters"},
      {"A\tB\tAn extremely long country name that is over fifty characters",
       "1 to 50"},
  };
  for (const row& r : rows) {
    std::vector<country_range> ranges;
    std::vector<std::string> errors;
    bool ok = parse_range_list(r.line, "r.tsv", false, &ranges, &errors);
    EXPECT_EQ(ok, r.error == nullptr) << r.line;
    if (r.error) {
      ASSERT_EQ(errors.size(), 1u) << r.line;
      EXPECT_EQ(errors[0].rfind("r.tsv:1: ", 0), 0u) << errors[0];
      EXPECT_NE(errors[0].find(r.error), std::string::npos) << errors[0];
    }
  }
}

TEST(range_list, refuses_a_range_that_an_earlier_one_hides) {
  std::vector<country_range> ranges;
  std::vector<std::string> errors;
  ASSERT_TRUE(
      parse_range_list("KAA\tKZZ\tUnited States\nKH6\tKH7\tHawaii\n"
                       "QZ\tQA\tBackwards\n",
                       "r.tsv", false, &ranges, &errors));
  std::string out;
  EXPECT_FALSE(format_countrys(ranges, &out, &errors));
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find("r.tsv:2: KH6-KH7 Hawaii is never reached: r.tsv:1"),
            std::string::npos)
      << errors[0];
  EXPECT_NE(errors[1].find("r.tsv:3: QZ-QA holds no key"), std::string::npos)
      << errors[1];

  // In the right order the same ranges are fine, and the lines are in
  // their fixed columns.
  errors.clear();
  std::vector<country_range> good = {ranges[1], ranges[0]};
  EXPECT_TRUE(format_countrys(good, &out, &errors));
  EXPECT_EQ(out,
            "KH6   KH7   Hawaii\n"
            "KAA   KZZ   United States\n");
}

TEST(range_list, widens_call_sign_series_to_the_prefixes_they_allocate) {
  struct row {
    const char* series;
    const char* low;
    const char* high;
  } rows[] = {
      {"KAA\tKZZ\tUnited States", "K", "K"},
      {"JAA\tJSZ\tJapan", "JA", "JS"},
      {"4UA\t4UZ\tUnited Nations", "4U", "4U"},
      {"L2A\tL9Z\tArgentina", "L2", "L9"},
      {"3DA\t3DM\tEswatini", "3DA", "3DM"},
      {"SSN\tSTZ\tSudan", "SSN", "STZ"},
      {"AA\tAZ\tTwo characters", "A", "A"},
      {"AB\tAZ\tNot whole", "AB", "AZ"},
  };
  for (const row& r : rows) {
    std::vector<country_range> ranges;
    std::vector<std::string> errors;
    ASSERT_TRUE(parse_range_list(r.series, "itu.tsv", true, &ranges, &errors));
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(ranges[0].low, r.low) << r.series;
    EXPECT_EQ(ranges[0].high, r.high) << r.series;
  }
}

TEST(countrys_scan, reads_the_file_as_the_door_does) {
  temp_dir dir;
  std::string sixty(60, 'n');
  std::string long_line =
      "A     B     " + std::string(90, 'x');  // 102 characters
  struct row {
    std::string file;
    size_t ranges;
    int stop_line, unread;
    std::string first_name;
  } rows[] = {
      {"QA    QL    Country One\n", 1, 0, 0, "Country One"},
      {"QA    QL    One\r\nQM    QZ    Two\r\n", 2, 0, 0, "One"},
      {"QA    QL    One\nQA\tQL    Tab\nQM    QZ    Two\n", 1, 2, 1, "One"},
      {"QA    QL    One\n\nQM    QZ    Two\n", 1, 2, 1, "One"},
      {"QA    QL    " + sixty + "\n", 1, 0, 0, std::string(50, 'n')},
      // A line of more than 79 characters: its rest is read as the next
      // line, which has no blank in column 5 and ends the search.
      {long_line + "\nQM    QZ    Two\n", 1, 1, 1, std::string(50, 'x')},
      {"short\nQM    QZ    Two\n", 0, 1, 1, ""},
      {"QA    QL    One\x1aQM    QZ    Two\n", 1, 0, 0, "One"},
  };
  for (const row& r : rows) {
    countrys_scan scan = scan_file(dir.write("countrys", r.file));
    EXPECT_EQ(scan.ranges.size(), r.ranges) << r.file;
    EXPECT_EQ(scan.stop_line, r.stop_line) << r.file;
    EXPECT_EQ(scan.unread_pieces, r.unread) << r.file;
    if (!scan.ranges.empty()) {
      EXPECT_EQ(scan.ranges[0].name, r.first_name) << r.file;
    }
  }
}

TEST(countrys_scan, compares_each_end_over_its_own_length) {
  temp_dir dir;
  countrys_scan scan = scan_file(dir.write("countrys",
                                           "QA    QL    Country One\n"
                                           "P     Q     Pq\n"
                                           "            Everything\n"));
  EXPECT_EQ(name_for(scan, "QK7Z"), "Country One");
  EXPECT_EQ(name_for(scan, "Q1AW"), "Pq");  // 'P' below 'Q', 'Q' equal
  EXPECT_EQ(name_for(scan, "QM1"), "Pq");
  EXPECT_EQ(name_for(scan, "Z9"), "Everything");  // blank ends match all
  EXPECT_EQ(door_name_for(dir.path(), "QK7Z"), "Country One");
  EXPECT_EQ(door_name_for(dir.path(), "Z9"), "Everything");
}

}  // namespace
}  // namespace kelpo::tools
