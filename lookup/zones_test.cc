// The zones file reader, the locator, the great-circle heading and
// distance, and the zone line as a caller sees it from the real door.
#include "lookup/zones.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "config/site_files.h"
#include "host/text_file.h"
#include "lookup/zone_line.h"
#include "testing/board_fixture.h"

namespace kelpo {
namespace {

using testing::board;
using testing::crlf;
using testing::fake_service;
using testing::field_record;
using testing::run_result;

TEST(zones, reads_the_five_fields_or_nothing) {
  const struct {
    const char* text;
    bool ok;
    int cq, itu;
    const char* continent;
    double latitude, longitude;
  } rows[] = {
      {"25 45 AS 36.4 138.4", true, 25, 45, "AS", 36.4, 138.4},
      {"3 6 NA 37.6 -91.9", true, 3, 6, "NA", 37.6, -91.9},
      {"39 69 SA -90.0 0.0", true, 39, 69, "SA", -90, 0},
      {"  5  8  NA  41  -72.75  ", true, 5, 8, "NA", 41, -72.75},
      {"40 90 OC 90 180", true, 40, 90, "OC", 90, 180},
      {"", false, 0, 0, "", 0, 0},
      {"25 45 AS 36.4", false, 0, 0, "", 0, 0},
      {"0 45 AS 36.4 138.4", false, 0, 0, "", 0, 0},
      {"41 45 AS 36.4 138.4", false, 0, 0, "", 0, 0},
      {"25 91 AS 36.4 138.4", false, 0, 0, "", 0, 0},
      {"25 45 as 36.4 138.4", false, 0, 0, "", 0, 0},
      {"25 45 ASX 36.4 138.4", false, 0, 0, "", 0, 0},
      {"25 45 AS 90.1 138.4", false, 0, 0, "", 0, 0},
      {"25 45 AS 36.4 180.5", false, 0, 0, "", 0, 0},
      {"25 45 AS 36.4 138.4 x", false, 0, 0, "", 0, 0},
      {"25 45 AS 36. 138.4", false, 0, 0, "", 0, 0},
      {"25 45 AS 36.4.1 138.4", false, 0, 0, "", 0, 0},
      {"25 45 AS 1000 138.4", false, 0, 0, "", 0, 0},
      {"0025 45 AS 36.4 138.4", false, 0, 0, "", 0, 0},
      {"25\t45 AS 36.4 138.4", false, 0, 0, "", 0, 0},
      {"25 45 AS 36.4 138.4\r", false, 0, 0, "", 0, 0},
      {"25 45 AS 36.1234567 138.4", false, 0, 0, "", 0, 0},
  };
  for (const auto& r : rows) {
    zone_answer z;
    ASSERT_EQ(read_zones_text(r.text, &z), r.ok) << "'" << r.text << "'";
    EXPECT_EQ(z.found, r.ok) << r.text;
    if (!r.ok) continue;
    EXPECT_EQ(z.cq, r.cq) << r.text;
    EXPECT_EQ(z.itu, r.itu) << r.text;
    EXPECT_STREQ(z.continent, r.continent) << r.text;
    EXPECT_NEAR(z.latitude, r.latitude, 1e-9) << r.text;
    EXPECT_NEAR(z.longitude, r.longitude, 1e-9) << r.text;
  }
}

const char k_zones[] =
    "JA    JS    25 45 AS 36.4 138.4\n"
    "W6    W7    3 6 NA 37.6 -91.9\n"
    "XX    XX    damaged\n"
    "W     W     5 8 NA 37.6 -91.9\n"
    "3Y    3Y    38 67 AF -54.4 3.4\n"
    "\n"
    "K     K     5 8 NA 37.6 -91.9\n";

TEST(zones, the_first_line_that_holds_the_key_answers) {
  testing::temp_dir dir;
  dir.write("zones", k_zones);
  const std::string path = dir.path() + "/zones";
  const struct {
    const char* key;
    int cq;  // 0: no answer
  } rows[] =
      {
          {"JA1ABC", 25}, {"JS6XX", 25}, {"JT1AA", 0}, {"W6ABC", 3},
          {"W7XX", 3},    {"W1AW", 5},   {"3Y0J", 38}, {"XX9A", 0},
          {"K1ABC", 0},  // after the blank line that ends the search
          {"", 0},
      };
  for (const auto& r : rows) {
    zone_answer z = find_zones(path.c_str(), r.key);
    EXPECT_EQ(z.found ? z.cq : 0, r.cq) << r.key;
  }
  EXPECT_FALSE(find_zones((dir.path() + "/missing").c_str(), "JA1ABC").found);
  EXPECT_FALSE(find_zones(dir.path().c_str(), "JA1ABC").found);  // a folder
}

// A file read a part at a time answers as one read whole: lines across
// the parts' edges, CR LF lines, a 1A byte that ends the text, and a line
// longer than a piece.
TEST(zones, a_large_file_answers_as_a_small_one) {
  testing::temp_dir dir;
  const std::string path = dir.path() + "/zones";
  std::string filler;
  for (int i = 0; filler.size() < 3 * k_text_window; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "X%04d X%04d 1 1 EU 1.0 1.0%s", i, i,
                  i % 2 ? "\r\n" : "\n");
    filler += line;
  }
  const std::string tail = "W     W     5 8 NA 37.6 -91.9\n";
  // Whole lines, the last padded with blanks so that the next line starts
  // 15 bytes before the end of the first window.
  std::string across_window_end =
      filler.substr(0, filler.rfind('\n', k_text_window - 60) + 1);
  std::string pad = "X9999 X9999 1 1 EU 1.0 1.0";
  pad.resize(k_text_window - 16 - across_window_end.size(), ' ');
  across_window_end += pad + "\n";
  std::string long_line = "Y     Y     1 1 EU 1.0 1.0";
  long_line.resize(k_zones_piece, ' ');
  long_line += "Z     Z     1 1 EU 1.0 1.0\n";
  struct row {
    std::string bytes;
    int cq;  // for W1AW; 0: none
  } rows[] = {
      {filler + tail, 5},
      // The answer's line across the first window's end.
      {across_window_end + tail, 5},
      {filler + "\x1a" + tail, 0},
      // Its remainder is a line of its own, as the door reads pieces.
      {filler + long_line + tail, 5},
      {filler + "\n" + tail, 0},  // an empty line ends the search
  };
  for (const row& r : rows) {
    dir.write("zones", r.bytes);
    zone_answer z = find_zones(path.c_str(), "W1AW");
    EXPECT_EQ(z.found ? z.cq : 0, r.cq) << r.bytes.size();
    EXPECT_EQ(find_zones(path.c_str(), "X0007").cq, 1);
    if (r.bytes.find(long_line) != std::string::npos) {
      EXPECT_TRUE(find_zones(path.c_str(), "Z1AA").found);
      EXPECT_FALSE(find_zones(path.c_str(), "Y1AA").found);  // no newline
    }
  }
}

// Cut at every length, a key gets the whole file's zones or none (a cut
// position may lose its last digits); a flipped byte never gives an answer
// out of range.
TEST(zones, a_cut_or_damaged_file_answers_whole_or_not_at_all) {
  testing::temp_dir dir;
  const std::string path = dir.path() + "/zones";
  const std::string whole = k_zones;
  const char* keys[] = {"JA1ABC", "W6ABC", "W1AW", "3Y0J"};
  dir.write("zones", whole);
  zone_answer want[4];
  for (int k = 0; k < 4; ++k) want[k] = find_zones(path.c_str(), keys[k]);
  for (size_t n = 0; n <= whole.size(); ++n) {
    dir.write("zones", whole.substr(0, n));
    for (int k = 0; k < 4; ++k) {
      zone_answer z = find_zones(path.c_str(), keys[k]);
      if (!z.found) continue;
      EXPECT_EQ(z.cq, want[k].cq) << n << " " << keys[k];
      EXPECT_EQ(z.itu, want[k].itu) << n << " " << keys[k];
      EXPECT_NEAR(z.latitude, want[k].latitude, 1) << n << " " << keys[k];
      EXPECT_NEAR(z.longitude, want[k].longitude, 1) << n << " " << keys[k];
    }
  }
  for (size_t i = 0; i < whole.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string bytes = whole;
      bytes[i] = static_cast<char>(bytes[i] ^ (1 << bit));
      dir.write("zones", bytes);
      zone_answer z = find_zones(path.c_str(), "W1AW");
      if (!z.found) continue;
      EXPECT_TRUE(z.cq >= 1 && z.cq <= k_max_cq_zone && z.itu >= 1 &&
                  z.itu <= k_max_itu_zone && std::fabs(z.latitude) <= 90 &&
                  std::fabs(z.longitude) <= 180)
          << i << " " << bit;
    }
  }
}

TEST(zone_line, locators) {
  const struct {
    const char* text;
    bool ok;
    double latitude, longitude;
  } rows[] = {
      {"FN31pr", true, 41.0 + 17.5 / 24, -74.0 + 15 * 2.0 / 24 + 1.0 / 24},
      {"FN31PR", true, 41.0 + 17.5 / 24, -74.0 + 15 * 2.0 / 24 + 1.0 / 24},
      {"FN31", true, 41.5, -73},
      {"JJ00aa", true, 0.5 / 24, 1.0 / 24},
      {"AA00", true, -89.5, -179},
      {"RR99xx", true, 90 - 0.5 / 24, 180 - 1.0 / 24},
      {"SN31", false, 0, 0},  // field letters A to R
      {"FN3", false, 0, 0},
      {"FN31p", false, 0, 0},
      {"FN31py1", false, 0, 0},
      {"FN31pz", false, 0, 0},  // subsquare letters A to X
      {"F N31", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const auto& r : rows) {
    double lat = 0, lon = 0;
    EXPECT_EQ(is_locator(r.text), r.ok) << r.text;
    ASSERT_EQ(locator_position(r.text, &lat, &lon), r.ok) << r.text;
    if (!r.ok) continue;
    EXPECT_NEAR(lat, r.latitude, 1e-9) << r.text;
    EXPECT_NEAR(lon, r.longitude, 1e-9) << r.text;
  }
}

TEST(zone_line, texts_shaped_like_calls) {
  const struct {
    const char* text;
    bool call;
  } rows[] = {
      {"Q1ABC", true},
      {"JA1ABC", true},
      {"VK0AB", true},
      {"W1AW/P", true},
      {"VE3/W1AW", true},
      {"W1AW/QRP", true},
      {"4U1A", true},
      {"3Y0J", true},
      {"HELLO", false},
      {"12345", false},
      {"Q1", false},
      {"/P", false},
      {"W1AW/", false},
      {"W1AW//P", false},
      {"Q1AB*", false},
      {"Q?ABC", false},
      {"", false},
      {"Q1ABC Q2XYZ", false},
      {"ABCDEFGHIJ1", false},  // a part longer than any call
      {"Q1ABC/P/M/AAAAAAAAAA", true},
      {"Q1ABC/P/M/AAAAAAAAAAB", false},  // longer than 20
  };
  for (const auto& r : rows)
    EXPECT_EQ(shaped_like_call(r.text), r.call) << r.text;
}

// An independent great circle: the two points as unit vectors; the
// distance from the angle between them, the heading from the direction of
// the second in the plane that touches the sphere at the first.
void vector_great_circle(double lat1, double lon1, double lat2, double lon2,
                         double* heading, double* km) {
  const double d = 3.14159265358979323846 / 180;
  auto unit = [d](double lat, double lon, double v[3]) {
    v[0] = std::cos(lat * d) * std::cos(lon * d);
    v[1] = std::cos(lat * d) * std::sin(lon * d);
    v[2] = std::sin(lat * d);
  };
  double a[3], b[3];
  unit(lat1, lon1, a);
  unit(lat2, lon2, b);
  const double dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
  const double cross[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                           a[0] * b[1] - a[1] * b[0]};
  const double sine = std::sqrt(cross[0] * cross[0] + cross[1] * cross[1] +
                                cross[2] * cross[2]);
  *km = std::atan2(sine, dot) * 6371.0;
  const double north[3] = {-std::sin(lat1 * d) * std::cos(lon1 * d),
                           -std::sin(lat1 * d) * std::sin(lon1 * d),
                           std::cos(lat1 * d)};
  const double east[3] = {-std::sin(lon1 * d), std::cos(lon1 * d), 0};
  double t[3];
  for (int i = 0; i < 3; ++i) t[i] = b[i] - dot * a[i];
  double h = std::atan2(t[0] * east[0] + t[1] * east[1] + t[2] * east[2],
                        t[0] * north[0] + t[1] * north[1] + t[2] * north[2]) /
             d;
  *heading = h < 0 ? h + 360 : h;
}

// Board locators and entity positions across the date line, near the
// poles and at antipodes: within 1 degree and 1 %.
TEST(zone_line, heading_and_distance_agree_with_an_independent_computation) {
  const char* locators[] = {"FN31pr", "JN58td", "PM95vq", "QF56od", "GG66gq",
                            "AP00aa", "RA09xa", "BL11bh", "RR73xx", "AA00aa",
                            "JJ00aa", "RL80xx", "AR09ax"};
  const double positions[][2] = {
      {36.4, 138.4}, {-10.0, -53.0}, {-90.0, 0.0},   {90.0, 0.0},
      {37.6, -91.9}, {21.1, -157.5}, {-41.8, 174.0}, {-14.3, -170.7},
      {64.5, 178.0}, {51.5, -179.0}, {0.0, 180.0},   {-0.5, -1.0},
      {41.7, -72.7}, {-33.9, 151.2}, {71.3, -156.8}};
  double worst_heading = 0, worst_distance = 0;
  for (const char* locator : locators) {
    double lat1, lon1;
    ASSERT_TRUE(locator_position(locator, &lat1, &lon1));
    for (const auto& p : positions) {
      double h, km, want_h, want_km;
      great_circle(lat1, lon1, p[0], p[1], &h, &km);
      vector_great_circle(lat1, lon1, p[0], p[1], &want_h, &want_km);
      ASSERT_TRUE(h >= 0 && h < 360) << locator << " " << p[0] << " " << p[1];
      ASSERT_TRUE(km >= 0 && km <= 20016) << locator;
      const double off_km = std::fabs(km - want_km) / std::max(want_km, 1.0);
      EXPECT_LE(off_km, 0.01) << locator << " to " << p[0] << "," << p[1];
      worst_distance = std::max(worst_distance, off_km);
      // Near an antipode every heading leads there; at a pole every one
      // but south (north) is meaningless.
      if (want_km > 20000 || std::fabs(lat1) > 89.9) continue;
      double off_h = std::fabs(h - want_h);
      off_h = std::min(off_h, 360 - off_h);
      EXPECT_LE(off_h, 1.0) << locator << " to " << p[0] << "," << p[1];
      worst_heading = std::max(worst_heading, off_h);
    }
  }
  // The exact antipode of a point, and the point itself.
  double h, km;
  great_circle(10, 20, -10, -160, &h, &km);
  EXPECT_NEAR(km, 3.14159265358979 * 6371.0, 1.0);
  great_circle(10, 20, 10, 20, &h, &km);
  EXPECT_EQ(km, 0);
  EXPECT_TRUE(h >= 0 && h < 360);
  std::printf(
      "great circle: worst heading %.2g degrees, worst distance %.2g %%\n",
      worst_heading, worst_distance * 100);
}

// ---- The zone line as the caller sees it -----------------------------------

// A message file with labels 1 to 38 in block 1 (35 and 37 blank, as in the
// English sample) and blocks "<Bn>" after it.
std::string zone_message_file(bool with_entity_label = true) {
  std::string s = "; test messages\n";
  for (int i = 1; i <= 31; ++i) s += "L" + std::to_string(i) + "\n";
  s += "Near:\nCQ\nITU\n\nBeam\n\n";
  s += with_entity_label ? "By its prefix:\n" : "\n";
  for (int b = 2; b <= 18; ++b) s += "#\n<B" + std::to_string(b) + ">\n";
  return s;
}

const char k_countrys[] =
    "JA    JS    Japan\n"
    "PP    PY    Brazil\n"
    "Q     QZZ   Testland\n"
    "A     ZZZ   Elsewhere\n";
const char k_board_zones[] =
    "JA    JS    25 45 AS 36.4 138.4\n"
    "PP    PY    11 15 SA -10.0 -53.0\n"
    "Q     QZZ   5 8 NA 41.7 -72.7\n";

// The heading and distance part of the zone line, computed independently
// from the board's locator.
std::string beam(const char* locator, double lat, double lon) {
  double lat1, lon1, h, km;
  locator_position(locator, &lat1, &lon1);
  vector_great_circle(lat1, lon1, lat, lon, &h, &km);
  auto grouped = [](long v) {
    std::string d = std::to_string(v), out;
    for (size_t i = 0; i < d.size(); ++i) {
      if (i > 0 && (d.size() - i) % 3 == 0) out += ' ';
      out += d[i];
    }
    return out;
  };
  return "  Beam " + std::to_string(std::lround(h) % 360) + "\xF8  " +
         grouped(std::lround(km)) + " km (" +
         grouped(std::lround(km / 1.609344)) + " mi)";
}

struct zone_board : board {
  explicit zone_board(const std::string& locator_line = "FN31pr") {
    write("SYS.TXT",
          "# system file\nq1aw-3 board\nline2\nline3\nAnytown BBS\n./\n"
          "6\n7\n8\n9\n10\nSam Sysop\n" +
              locator_line + "\n");
    write("MSG.TXT", zone_message_file());
    write("countrys", k_countrys);
    write("zones", k_board_zones);
  }
  std::string turn(const std::string& answer, const std::string& word) const {
    fake_service s(dir.path());
    s.answers = {answer};
    s.start();
    run_result r = run({"1", "3", "2", "0", word});
    EXPECT_EQ(r.status, 1);
    return r.out;
  }
};

const std::string k_japanese = field_record({{181, "JA1ABC"}, {186, "SATO"}});
const std::string k_no_match = std::string("NO MATCH") + '\0';

TEST(zone_line, after_a_hit_and_a_miss) {
  const std::string japan = beam("FN31pr", 36.4, 138.4);
  const std::string brazil = beam("FN31pr", -10.0, -53.0);
  const struct {
    const char* name;
    std::string locator_line, answer, word, out;
  } cases[] = {
      {"a hit of another entity", "FN31pr", k_japanese, "ja1abc",
       "\nJA1ABC   \nSATO \n\nJapan\nCQ 25  ITU 45  AS" + japan + "\n"},
      {"a hit of the board's own entity: no heading", "FN31pr",
       field_record({{181, "Q1XYZ"}}), "Q1XYZ",
       "\nQ1XYZ   \n\n\nTestland\nCQ 5  ITU 8  NA\n"},
      {"no locator: zones only", "line 12", k_japanese, "JA1ABC",
       "\nJA1ABC   \nSATO \n\nJapan\nCQ 25  ITU 45  AS\n"},
      {"a locator after a blank and before a comment", "  fn31PR ; home",
       k_japanese, "JA1ABC",
       "\nJA1ABC   \nSATO \n\nJapan\nCQ 25  ITU 45  AS" + japan + "\n"},
      {"a miss: the entity by prefix and the zone line", "FN31pr", k_no_match,
       "PY2XYZ",
       "<B11>\nBy its prefix: Brazil\nCQ 11  ITU 15  SA" + brazil + "\n"},
      {"a miss not shaped like a call", "FN31pr", k_no_match, "HELLO",
       "<B11>\n"},
      {"a miss with no zones for it", "FN31pr", k_no_match, "G4ABC",
       "<B11>\nBy its prefix: Elsewhere\n"},
  };
  for (const auto& c : cases) {
    zone_board b(c.locator_line);
    EXPECT_EQ(b.turn(c.answer, c.word), crlf(c.out + "<B4>\n")) << c.name;
  }
}

TEST(zone_line, left_out_where_its_files_or_labels_are_not) {
  {
    zone_board b;
    std::remove(b.dir.file("zones").c_str());
    EXPECT_EQ(b.turn(k_japanese, "JA1ABC"),
              crlf("\nJA1ABC   \nSATO \n\nJapan\n<B4>\n"));
    EXPECT_EQ(b.turn(k_no_match, "JA1ABC"),
              crlf("<B11>\nBy its prefix: Japan\n<B4>\n"));
    // A miss never needs countrys: without it the door goes on.
    std::remove(b.dir.file("countrys").c_str());
    EXPECT_EQ(b.turn(k_no_match, "JA1ABC"), crlf("<B11>\n<B4>\n"));
  }
  {
    zone_board b;
    b.write("zones", "JA    JS    25 45 AS 36.4\n");  // damaged
    EXPECT_EQ(b.turn(k_japanese, "JA1ABC"),
              crlf("\nJA1ABC   \nSATO \n\nJapan\n<B4>\n"));
  }
  {
    // Without label 38 no entity; the zone line stays.
    zone_board b;
    b.write("MSG.TXT", zone_message_file(false));
    EXPECT_EQ(b.turn(k_no_match, "JA1ABC"),
              crlf("<B11>\nCQ 25  ITU 45  AS" + beam("FN31pr", 36.4, 138.4) +
                   "\n<B4>\n"));
  }
  {
    // An older message file: its lines 33 to 38 belong to printed blocks.
    zone_board b;
    b.write("MSG.TXT", testing::numbered_message_file());
    EXPECT_EQ(b.turn(k_japanese, "JA1ABC"),
              crlf("\nJA1ABC   \nSATO \n\nJapan\n<B4>\n"));
    EXPECT_EQ(b.turn(k_no_match, "JA1ABC"), crlf("<B11>\n<B4>\n"));
  }
}

TEST(zone_line, the_packet_mailbox_s_locator_key) {
  zone_board b;
  b.write("SYS.TXT",
          testing::keyed_system_file(b.dir.path()) + "qraloc = FN31PR\n");
  // The mailbox's board call Q0BBS is of Testland: a Japanese call gets a
  // heading, a call of Testland none.
  EXPECT_EQ(b.turn(k_japanese, "JA1ABC"),
            crlf("\nJA1ABC   \nSATO \n\nJapan\nCQ 25  ITU 45  AS" +
                 beam("FN31pr", 36.4, 138.4) + "\n<B4>\n"));
  EXPECT_EQ(b.turn(field_record({{181, "Q1XYZ"}}), "Q1XYZ"),
            crlf("\nQ1XYZ   \n\n\nTestland\nCQ 5  ITU 8  NA\n<B4>\n"));
}

}  // namespace
}  // namespace kelpo
