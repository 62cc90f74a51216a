/*
 * Checks the import of Canada's amateur list at two levels. Tests of single records go through
 * read_line, which parses a header and one line in memory and flattens the result, or the refusal,
 * into one string to compare. Tests of whole imports write a list or a zip into a temporary
 * directory, call run to build a callbook there, and then look at the summary, the stored rows and
 * the files left on disk. The import tests share no state: each has its own temp_dir, removed from
 * the others' view, and k_header is the common field order from which their records are built.
 */
#include "callbook/ised_import.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "callbook/row_text_testing.h"
#include "callbook/schema.h"
#include "callbook/sources.h"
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

// Eighteen fields, so a full record has 17 separators. The tests below place values by counting
// semicolons against this order: five after the surname lead to qual_a, as in
// "VX1TRL;Trail;Ing;;;;;A".
constexpr char k_header[] =
    "callsign;first_name;surname;address_line;city;prov_cd;postal_code;"
    "qual_a;qual_b;qual_c;qual_d;qual_e;club_name;club_name_2;club_address;"
    "club_city;club_prov_cd;club_postal_code";

// A row as "column=text" for each non-empty column, or "!" and the reason
// the record was refused.
std::string read_line(std::string_view header, std::string_view line) {
  // The layout made from the header has to exist before a record can be read, because it tells
  // which position holds which field. The two failures get different marks, "header: " and "!", so
  // that a test can't take a bad header for a refused record.
  ised_layout layout;
  std::string err;
  if (!read_ised_header(header, &layout, &err)) return "header: " + err;
  ised_row row;
  if (!read_ised_record(line, layout, &row, &err)) return "!" + err;
  std::string out;
  for (int i = 0; i < k_column_count; ++i) {
    // Leaving out empty cells makes an exact comparison check them too: a column that is filled by
    // mistake shows up as an extra "name=text" in the string.
    if (row.cells[i].empty()) continue;
    if (!out.empty()) out += ' ';
    // Names and cells are paired by index, so the output follows the order of k_columns and not
    // the order of fields in the list. Cell bytes are copied unchanged, which is why the expected
    // strings hold code page 437 bytes such as \x82.
    out += std::string(k_columns[i].name) + "=" + row.cells[i];
  }
  return out;
}

// Runs one table of records through the standard header. An expected text that begins with '!'
// stands for a refusal; anything else is the complete row. String literals are split after some
// hex escapes because a following letter such as 'e' would otherwise be read as another hex digit.
TEST(ised_import, reads_a_record_into_the_callbook_columns) {
  const struct {
    const char* line;
    const char* row;
  } cases[] = {
      // UTF-8 into CP437: é 82, è 8A, ô 93, É 90.
      {"VX3ABC;H\xC3\xA9l\xC3\xA8ne;Tremblay-C\xC3\xB4t\xC3\xA9;14 rue des "
       "\xC3\x89rables;Trois-Rivi\xC3\xA8res;QC;G9A 0Z9;A;;;D;;;;;;;",
       "call=VX3ABC class=AD first_name=H\x82l\x8Ane "
       "last_name=Tremblay-C\x93t\x82 street=14 rue des \x90rables "
       "city=Trois-Rivi\x8Ares state=QC zip=G9A 0Z9"},
      // Fields are trimmed; quotes are characters of the text.
      {" vx7lmn ;  Robert \"Bob\" ;O'Donnell  ;5 Prairie Rd ; Medicine Hat;AB"
       ";T1A 0Z9;A;B;;;;;;;;;",
       "call=VX7LMN class=AB first_name=Robert \"Bob\" last_name=O'Donnell "
       "street=5 Prairie Rd city=Medicine Hat state=AB zip=T1A 0Z9"},
      // No address, no province; every qualification's letter in order.
      {"VX9ZZ;Gordon;Whitfield;;;;;;B;C;D;E;;;;;;",
       "call=VX9ZZ class=BCDE first_name=Gordon last_name=Whitfield"},
      // A field holding anything counts as the qualification held.
      {"VX9ZY;G;W;;;;; a ;;;x;;;;;;;",
       "call=VX9ZY class=AD first_name=G last_name=W"},
      // One of blanks and tabs only does not.
      {"VX9ZX;G;W;;;;;A; ;\t;D;  \t ;;;;;;",
       "call=VX9ZX class=AD first_name=G last_name=W"},
      // A club: both name parts, the club's address, the trustee.
      {"VX2CLB;Marguerite;Pelletier;1 Home St;Sorel;QC;J3P 0Z9;A;;;D;;Club "
       "radioamateur de; la Vall\xC3\xA9"
       "e du Richelieu ;88 chemin du "
       "Lac;Beloeil;QC;J3G 0Z9",
       "call=VX2CLB class=AD type=C last_name=Club radioamateur de la "
       "Vall\x82"
       "e du Richelieu street=88 chemin du Lac "
       "city=Beloeil state=QC zip=J3G 0Z9 trustee=Marguerite Pelletier"},
      {"VX2CL;;Pelletier;;;;;A;;;;;Radio Club;;;;;",
       "call=VX2CL class=A type=C last_name=Radio Club trustee=Pelletier"},
      // A Latin-1 byte, not UTF-8, is read as that letter.
      {"VX1LAT;Ren\xE9;Roy;;;;;A;;;;;;;;;;",
       "call=VX1LAT class=A first_name=Ren\x82 last_name=Roy"},
      // Malformed.
      {"VX1ABC;Cut;Short;;;;;A;;;;;;;;;",
       "!17 fields where the header names 18"},
      {"VX1ABC;One;Too;Many;;;;A;;;;;;;;;;;x",
       "!19 fields where the header names 18"},
      // A trailing ';' adds an empty field, which holds nothing.
      {"VX1TRL;Trail;Ing;;;;;A;;;;;;;;;;;",
       "call=VX1TRL class=A first_name=Trail last_name=Ing"},
      {"VX1TRL;Trail;Ing;;;;;A;;;;;;;;;;; ; ;",
       "call=VX1TRL class=A first_name=Trail last_name=Ing"},
      {"  ;No;Call;;;;;A;;;;;;;;;;", "!no call sign"},
      {"VX1 AB;Two;Words;;;;;A;;;;;;;;;;", "!call sign is not one word"},
      {"VX1/AB;Odd;Mark;;;;;A;;;;;;;;;;", "!call sign is not one word"},
      {"", "!1 field where the header names 18"},
  };
  for (const auto& c : cases) {
    const std::string got = read_line(k_header, c.line);
    if (c.row[0] == '!') {
      // rfind with position 0 can match only at the start, so this is a prefix test. The expected
      // text may therefore be the beginning of a longer message, while accepted rows are compared
      // in full below.
      EXPECT_EQ(got.rfind(c.row, 0), 0u) << c.line << "\n" << got;
    } else {
      EXPECT_EQ(got, c.row) << c.line;
    }
  }
}

// The final ';' raises the header's count from 18 to 19, and the messages report 19. A record may
// still come with 18 fields, without that last empty one, or with 19. Seventeen are refused as cut
// short, and 20 with text in the last as too many.
TEST(ised_import, a_header_ended_by_a_separator_names_no_more_fields) {
  const std::string header = std::string(k_header) + ";";
  const struct {
    const char* line;
    const char* row;
  } cases[] = {
      {"VX1TRL;Trail;Ing;;;;;A;;;;;;;;;;",
       "call=VX1TRL class=A first_name=Trail last_name=Ing"},
      {"VX1TRL;Trail;Ing;;;;;A;;;;;;;;;;;",
       "call=VX1TRL class=A first_name=Trail last_name=Ing"},
      {"VX1ABC;Cut;Short;;;;;A;;;;;;;;;", "!17 fields where the header names 19"},
      {"VX1ABC;One;Too;Many;;;;A;;;;;;;;;;;;x",
       "!20 fields where the header names 19"},
  };
  for (const auto& c : cases) {
    const std::string got = read_line(header, c.line);
    if (c.row[0] == '!') {
      EXPECT_EQ(got.rfind(c.row, 0), 0u) << c.line << "\n" << got;
    } else {
      EXPECT_EQ(got, c.row) << c.line;
    }
  }
}

// Tests both sides of the limit: 255 bytes are taken, 256 are refused, and the message gives the
// field's name as the header has it. The limit is applied to a surname and to a club name.
TEST(ised_import, refuses_a_field_far_longer_than_the_lists) {
  const std::string fits(k_longest_ised_field, 'x');
  EXPECT_EQ(read_line(k_header, "VX1LNG;A;" + fits + ";;;;;A;;;;;;;;;;"),
            "call=VX1LNG class=A first_name=A last_name=" + fits);
  // Blanks around a field are not its text.
  EXPECT_EQ(read_line(k_header, "VX1LNG;A;  " + fits + "  ;;;;;A;;;;;;;;;;"),
            "call=VX1LNG class=A first_name=A last_name=" + fits);
  EXPECT_EQ(read_line(k_header, "VX1LNG;A;" + fits + "x;;;;;A;;;;;;;;;;"),
            "!field surname is 256 bytes long; the list's fields hold at most "
            "255");
  EXPECT_EQ(read_line(k_header,
                      "VX1LNG;A;B;;;;;A;;;;;" + fits + "y;;;;;"),
            "!field club_name is 256 bytes long; the list's fields hold at "
            "most 255");
}

// Shows that a field's meaning comes from its name in the first line and not from its position.
// The second half lists headers that can't be used.
TEST(ised_import, finds_the_fields_by_the_header_names) {
  // Another order, other case, a byte order mark, blanks, a field this
  // importer does not know.
  const std::string header =
      "\xEF\xBB\xBF"
      "CALLSIGN;surname ; First_Name;remarks;qual_e;qual_d;"
      "qual_c;qual_b;qual_a;club_postal_code;club_prov_cd;club_city;"
      "club_address;club_name_2;club_name;postal_code;prov_cd;city;"
      "address_line";
  // The 19 values follow the shuffled header: the fourth, "new field", belongs to the unknown
  // remarks and leaves no trace in the row, the ninth is qual_a, and positions 10 to 15 are the
  // empty club fields.
  EXPECT_EQ(read_line(header,
                      "VX8YK;Tologanak;Samuel;new field;;;;;A;;;;;;;"
                      "X1A 0Z9;NT;Yellowknife;3 Frame Lake Rd"),
            "call=VX8YK class=A first_name=Samuel last_name=Tologanak "
            "street=3 Frame Lake Rd city=Yellowknife state=NT zip=X1A 0Z9");

  // A missing callsign is reported along with other absent names, so the expected text ends in a
  // blank and the rest of the message is left open. "City" collides with city because case is
  // ignored, and 1000 added separators bring the header to 1018 fields.
  const struct {
    std::string header;
    const char* message;
  } bad[] = {
      {"callsign;first_name;surname",
       "header: the header names no field "
       "address_line city prov_cd postal_code qual_a"},
      {std::string(k_header) + ";City", "header: field city named twice"},
      {"call;first_name", "header: the header names no field callsign "},
      {std::string(k_header) + std::string(1000, ';'),
       "header: the header names more than 1000 fields"},
  };
  for (const auto& b : bad) {
    // The record "x" would be refused as well, but the header is read first and its error
    // returned, so the record never matters here.
    EXPECT_EQ(read_line(b.header, "x").rfind(b.message, 0), 0u)
        << b.header << "\n"
        << read_line(b.header, "x");
  }
}

// Runs one import with the progress meter off. Shrinking is refused unless a test asks for it, the
// same default as on the command line.
bool run(const std::string& input, const std::string& output,
         ised_import_summary* s, std::string* err, bool allow_shrink = false) {
  progress_meter quiet(false);
  ised_import_options o;
  o.input = input;
  o.output = output;
  o.allow_shrink = allow_shrink;
  return import_ised(o, &quiet, s, err);
}

// Sets a file's modification time to noon UTC of 2 March 2026.
void date_file(const std::string& path) {
  // The first entry is the access time and the second the modification time. Noon UTC falls on 2
  // March in zones from twelve hours behind to just under twelve ahead, so the expected date holds
  // in nearly any local zone.
  const timeval times[2] = {{1772452800, 0}, {1772452800, 0}};
  // An ASSERT leaves only the function it stands in, and that function must return void. After a
  // failure here the calling test is marked failed but goes on.
  ASSERT_EQ(utimes(path.c_str(), times), 0);
}

// The list has seven lines: the header, five records and one blank. Of the five, one is malformed
// and one is replaced by a later record of the same call, which leaves 5 - 1 - 1 = 3 rows.
TEST(ised_import, imports_the_list_and_counts_what_it_skipped) {
  temp_dir dir;
  const std::string list = dir.write(
      "amateur_delim.txt",
      std::string(k_header) +
          "\r\n"
          "VX3ABC;Early;Line;;;;;A;;;;;;;;;;\r\n"
          "VX1QRS;Ian;MacAulay;PO Box 77;Baddeck;NS;B0E 0Z9;;B;C;D;E;;;;;;\r\n"
          "\r\n"
          "VX1BAD;Cut;Short\r\n"
          "VX2CLB;M;P;;;QC;;A;;;D;;Club;Two;88 Lac;Beloeil;QC;J3G 0Z9\r\n"
          "VX3ABC;H\xC3\xA9l\xC3\xA8ne;Tremblay;;;QC;;A;;;D;;;;;;;\r\n");
  // Has to follow the write, which sets the modification time to the present.
  date_file(list);
  const std::string cb = dir.file("cb.db");
  ised_import_summary s;
  std::string err;
  ASSERT_TRUE(run(list, cb, &s, &err)) << err;
  EXPECT_EQ(s.records, 5);
  EXPECT_EQ(s.rows, 3);
  EXPECT_EQ(s.clubs, 1);
  EXPECT_EQ(s.duplicates, 1);
  ASSERT_EQ(s.problems.count, 1);
  EXPECT_EQ(s.problems.first[0].line, 5);
  EXPECT_EQ(s.data_date, "20260302");
  // Of two records of one call, the later wins.
  EXPECT_EQ(row_text(cb, "VX3ABC"),
            "call=VX3ABC class=AD first_name=H\x82l\x8Ane last_name=Tremblay "
            "state=QC");
  EXPECT_EQ(row_text(cb, "VX2CLB"),
            "call=VX2CLB class=AD type=C last_name=Club Two street=88 Lac "
            "city=Beloeil state=QC zip=J3G 0Z9 trustee=M P");
  source_rows counts;
  ASSERT_TRUE(count_source_rows(cb, &counts, &err)) << err;
  EXPECT_EQ(counts.of(k_source_ised), 3);
  // The callbook did not exist before, so the total must equal the Canadian count; a larger total
  // would mean rows filed under another source.
  EXPECT_EQ(counts.total(), 3);
}

TEST(ised_import, an_unusable_list_fails_and_keeps_the_callbook) {
  temp_dir dir;
  const std::string cb = dir.file("cb.db");
  const std::string good = dir.write(
      "good.txt", std::string(k_header) + "\nVX3ABC;A;B;;;;;A;;;;;;;;;;\n");
  ised_import_summary s;
  std::string err;
  ASSERT_TRUE(run(good, cb, &s, &err)) << err;
  // The bytes of the whole file are kept, since a failed import must leave the old callbook
  // identical and not merely holding the same rows.
  const std::string before = read_file(cb);
  const struct {
    const char* name;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"empty.txt", "", "empty; the list begins with a header line"},
      {"blank.txt", "\r\n\r\n", "empty; the list begins with a header line"},
      {"header.txt", std::string(k_header) + "\r\n", "no usable records"},
      {"cut.txt", std::string(k_header) + "\r\nVX3ABC;A;B\r\n",
       "no usable records"},
      {"us.txt", "call\tlast_name\nQ1ABC\tX\n",
       ":1: the header names no "
       "field callsign"},
  };
  for (const auto& c : cases) {
    // A fresh summary for each case, so nothing counted in one import can pass into the next.
    ised_import_summary t;
    EXPECT_FALSE(run(dir.write(c.name, c.bytes), cb, &t, &err)) << c.name;
    EXPECT_NE(err.find(c.message), std::string::npos) << c.name << ": " << err;
    EXPECT_EQ(read_file(cb), before) << c.name;
    // The import builds its result in a file beside the callbook, named with this suffix. A
    // refused list must not leave that file behind.
    EXPECT_FALSE(file_exists(cb + k_new_file_suffix)) << c.name;
  }
}

#if KELPO_HAVE_LIBARCHIVE
// Puts the list between two other entries, so it has to be picked by its name and not by being
// first or alone. The summary's name joins archive and entry, which is what the line numbers of
// reported problems then refer to.
TEST(ised_import, reads_the_published_zip) {
  temp_dir dir;
  const std::string list =
      std::string(k_header) + "\r\nVX3ABC;A;B;;;;;A;;;;;;;;;;\r\n";
  const std::string zip = dir.write(
      "amateur_delim.zip",
      testdata::make_zip({{"readme_amat_delim.txt", "callsign: ...\r\n"},
                          {"amateur_delim.txt", list},
                          {"lisezmoi_amat_delim.txt", "indicatif: ...\r\n"}}));
  date_file(zip);
  const std::string cb = dir.file("cb.db");
  ised_import_summary s;
  std::string err;
  ASSERT_TRUE(run(zip, cb, &s, &err)) << err;
  EXPECT_EQ(s.rows, 1);
  EXPECT_EQ(s.name, zip + ":amateur_delim.txt");
  EXPECT_EQ(s.data_date, "20260302");
  EXPECT_EQ(row_text(cb, "VX3ABC"),
            "call=VX3ABC class=A first_name=A last_name=B");

  const std::string other = dir.write(
      "other.zip", testdata::make_zip({{"readme_amat_delim.txt", "x"}}));
  EXPECT_FALSE(run(other, cb, &s, &err));
  // An exact comparison: the message names the archive and the entry that was looked for, even
  // though the archive itself can be read.
  EXPECT_EQ(err, other + ": holds no amateur_delim.txt");
}

// Gives the same oversized list in three forms, each of which has to be refused without a callbook
// being created.
TEST(ised_import, refuses_a_list_far_larger_than_canadas) {
  temp_dir dir;
  const std::string cb = dir.file("cb.db");
  // Newlines pack a thousandfold: a small zip that unpacks past the bound,
  // with its size declared, and without (read until the bound is passed).
  const std::string huge =
      std::string(k_header) + "\n" +
      std::string(static_cast<size_t>(k_largest_ised_list) + 1, '\n');
  const std::string declared = dir.write(
      "declared.zip", testdata::make_zip({{"amateur_delim.txt", huge}}));
  const std::string streamed = dir.write(
      "streamed.zip",
      testdata::make_zip({{"amateur_delim.txt", huge}}, /*declare_sizes=*/false));
  // A plain file is mapped, not read: a sparse one costs nothing.
  const std::string plain = dir.file("amateur_delim.txt");
  {
    FILE* f = std::fopen(plain.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(k_header, f);
    std::fclose(f);
    // Extends the file to the same size as the unpacked list. The added part is a hole that reads
    // as zero bytes and takes up next to no disk space.
    ASSERT_EQ(truncate(plain.c_str(), static_cast<off_t>(huge.size())), 0);
  }
  for (const std::string& input : {declared, streamed, plain}) {
    ised_import_summary s;
    std::string err;
    EXPECT_FALSE(run(input, cb, &s, &err)) << input;
    EXPECT_NE(err.find("larger than 64 MiB unpacked; Canada's amateur list is "
                       "about 7 MB"),
              std::string::npos)
        << err;
    // No earlier import made this callbook, so its existence would mean that a refused import had
    // put something in place.
    EXPECT_FALSE(file_exists(cb)) << input;
  }
}
#endif

}  // namespace
}  // namespace kelpo::callbook
