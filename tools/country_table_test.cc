// The countrys made from cty.dat: read as the format says, compact, and
// answering for every call sign what the longest of cty.dat's prefixes
// gives it, through the door's own search.
#include "tools/country_table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "config/run_context.h"
#include "lookup/country_ranges.h"
#include "lookup/zones.h"
#include "testing/temp_dir.h"
#include "tools/board_text.h"
#include "tools/cty_file.h"

namespace kelpo::tools {
namespace {

using namespace std::string_literals;
using kelpo::testing::read_file;
using kelpo::testing::temp_dir;

// A few entities whose prefixes overlap as the real file's do: a wider
// prefix with narrower ones of other entities inside it, a prefix of
// another length inside a neighbour's range, exact calls, zone overrides,
// an entity that is not DXCC, and the file's version as an exact call.
const char k_small_cty[] =
    "Spain:                    14:  37:  EU:   40.32:     3.43:    -1.0:  EA:\n"
    "    AM,AN,AO,EA,EB,EC,ED,EE,EF,EG,EH,=EA9XYZ;\n"
    "Canary Islands:           33:  36:  AF:   28.32:    15.85:     0.0:  EA8:\n"
    "    AM8,AN8,AO8,EA8,EB8,EC8,ED8,EE8,EF8,EG8,EH8,=EA1CAN/P;\n"
    "Ceuta & Melilla:          33:  37:  AF:   35.90:     5.27:    -1.0:  EA9:\n"
    "    AM9,AN9,AO9,EA9,EB9,EC9,ED9,EE9,EF9,EG9,EH9;\n"
    "European Russia:          16:  29:  EU:   53.65:   -41.37:    -4.0:  UA:\n"
    "    R,U,=R9FAA/1,=UA9XYZ(16)[29];\n"
    "Asiatic Russia:           17:  30:  AS:   55.88:   -84.08:    -7.0:  UA9:\n"
    "    R0(19)[33],R8,R9,RA0(19)[33],RA8,RA9,U0(19)[33],U8,U9,UA0(19)[33],\n"
    "    UA8,UA9,UB0,UB8,UB9,UC0,UC8,UC9<55.0/-80.0>{AS}~-6~;\n"
    "Kaliningrad:              15:  29:  EU:   54.72:   -20.52:    -3.0:  UA2:\n"
    "    R2F,R2K,RA2,UA2,UB2,UC2;\n"
    "United States:            05:  08:  NA:   37.53:    91.67:     5.0:  K:\n"
    "    AA,AB,AC,K,N,W,=KH6ABC/W1,=VER20240115;\n"
    "Hawaii:                   31:  61:  OC:   21.12:   157.48:    10.0:  KH6:\n"
    "    AH6,AH7,KH6,KH7,NH6,NH7,WH6,WH7;\n"
    "Kure Island:              31:  61:  OC:   29.00:   178.00:    10.0:  KH7K:\n"
    "    AH7K,KH7K,NH7K,WH7K;\n"
    "Vienna Intl Ctr:          15:  28:  EU:   48.20:   -16.30:    -1.0:  *4U1V:\n"
    "    =4U0R,=4U1A,4U1V,=4U2U;\n";

cty_data parsed(const std::string& text) {
  cty_data data;
  std::string err;
  EXPECT_TRUE(parse_cty(text, "cty.dat", &data, &err)) << err;
  return data;
}

// Writes the table as countrys in `dir` and has the door search it.
struct door_table {
  temp_dir dir;
  explicit door_table(const std::vector<country_range>& ranges) {
    std::string out;
    std::vector<std::string> errors;
    EXPECT_TRUE(format_countrys(ranges, &out, &errors))
        << (errors.empty() ? "" : errors.front());
    dir.write(kelpo::k_country_file_name, out);
  }
  std::string name_for(const std::string& key) const {
    std::snprintf(g_run.config.cdrom_path, sizeof g_run.config.cdrom_path, "%s/",
                  dir.path().c_str());
    char name[64] = {};
    find_country(key.c_str(), name, sizeof name);
    return name;
  }
};

// The zones table written as the board's zones file, searched by the
// door's reader.
struct door_zones {
  temp_dir dir;
  explicit door_zones(const std::vector<country_range>& ranges) {
    std::string out;
    std::vector<std::string> errors;
    EXPECT_TRUE(format_countrys(ranges, &out, &errors))
        << (errors.empty() ? "" : errors.front());
    dir.write(kelpo::k_zones_file_name, out);
  }
  kelpo::zone_answer for_key(const std::string& key) const {
    return kelpo::find_zones((dir.path() + "/zones").c_str(), key.c_str());
  }
};

// What cty.dat's longest prefix gives, as the zones file writes it, and
// what the door read: "CQ ITU CONTINENT LAT LON", empty for nothing.
std::string cty_zones_text(const cty_data& data, const std::string& call) {
  bool found;
  cty_zones z = cty_zones_for(data, call, &found);
  return found ? zones_text(z) : "";
}
std::string door_zones_text(const kelpo::zone_answer& a) {
  if (!a.found) return "";
  cty_zones z;
  z.cq = a.cq;
  z.itu = a.itu;
  z.continent = a.continent;
  z.latitude = a.latitude;
  z.longitude = a.longitude;
  return zones_text(z);
}

TEST(cty_file, reads_entities_prefixes_exact_calls_and_the_version) {
  cty_data data = parsed(k_small_cty);
  ASSERT_EQ(data.entities.size(), 10u);
  EXPECT_EQ(data.version, "20240115");
  const cty_entity& asia = data.entities[4];
  EXPECT_EQ(asia.name, "Asiatic Russia");
  EXPECT_EQ(asia.primary, "UA9");
  EXPECT_EQ(asia.line, 9);
  // The overrides are no part of a prefix; the list runs over two lines.
  EXPECT_EQ(asia.prefixes.front(), "R0");
  EXPECT_EQ(asia.prefixes.back(), "UC9");
  EXPECT_EQ(asia.prefixes.size(), 18u);
  EXPECT_EQ(data.entities[0].exact_calls, 1);
  EXPECT_EQ(data.entities[3].exact_calls, 2);
  EXPECT_EQ(data.entities[6].exact_calls, 1);  // the version is no call
  // The header's zones, the longitude turned east positive, and a
  // prefix's own overrides in their place.
  EXPECT_EQ(asia.zones.cq, 17);
  EXPECT_EQ(asia.zones.itu, 30);
  EXPECT_EQ(asia.zones.continent, "AS");
  EXPECT_DOUBLE_EQ(asia.zones.latitude, 55.88);
  EXPECT_DOUBLE_EQ(asia.zones.longitude, 84.08);
  ASSERT_EQ(asia.prefix_zones.size(), asia.prefixes.size());
  EXPECT_EQ(asia.prefix_zones[0].cq, 19);  // R0(19)[33]
  EXPECT_EQ(asia.prefix_zones[0].itu, 33);
  EXPECT_EQ(asia.prefix_zones[1], asia.zones);  // R8
  const cty_zones& uc9 = asia.prefix_zones.back();  // UC9<55.0/-80.0>{AS}~-6~
  EXPECT_DOUBLE_EQ(uc9.latitude, 55.0);
  EXPECT_DOUBLE_EQ(uc9.longitude, 80.0);
  EXPECT_EQ(uc9.cq, 17);
  EXPECT_DOUBLE_EQ(data.entities[6].zones.longitude, -91.67);  // 91.67 W
  const cty_entity& vienna = data.entities[9];
  EXPECT_FALSE(vienna.dxcc);
  EXPECT_EQ(vienna.primary, "4U1V");
  EXPECT_EQ(vienna.prefixes, std::vector<std::string>{"4U1V"});
  EXPECT_TRUE(data.entities[0].dxcc);
}

TEST(cty_file, refuses_a_file_it_cannot_read_naming_the_line) {
  struct row {
    std::string text;
    const char* error;
  } rows[] = {
      {"", "cty.dat:0: no entity"},
      {"Spain: 14: 37: EU: 40.32: 3.43: -1.0:\n    EA;\n",
       "cty.dat:1: want an entity line"},
      {"Spain: 14: 37: EU: 40.32: 3.43: -1.0: EA:\n    EA,EB\n",
       "cty.dat:2: the file ends inside Spain's prefixes"},
      {"Spain: 14: 37: EU: 40.32: 3.43: -1.0: EA:\n    EA,EB\n"
       "Canary Islands: 33: 36: AF: 28.32: 15.85: 0.0: EA8:\n",
       "cty.dat:3: an entity line inside Spain's prefixes"},
      {"Spain: 14: 37: EU: 40.32: 3.43: -1.0: EA:\n    EA,E b;\n",
       "cty.dat:2: 'E b' is not a prefix"},
      {"Spain: 14: 37: EU: 40.32: 3.43: -1.0: EA:\n    EA(14;\n",
       "cty.dat:2: 'EA(14' is not a prefix"},
      {"Spain: 14: 37: EU: 40.32: 3.43: -1.0: EA:\n\n    EA;\n",
       "cty.dat:2: an empty line inside Spain's prefixes"},
      {"Spain: 14: 37: EU: 40.32: 3.43: -1.0: EA:\n    E\0A;\n"s,
       "cty.dat:2: a zero byte"},
      {"Spain: 41: 37: EU: 40.32: 3.43: -1.0: EA:\n    EA;\n",
       "cty.dat:1: the CQ zone '41' is not a number from 1 to 40"},
      {"Spain: 14: 0: EU: 40.32: 3.43: -1.0: EA:\n    EA;\n",
       "cty.dat:1: the ITU zone '0'"},
      {"Spain: 14: 37: XX: 40.32: 3.43: -1.0: EA:\n    EA;\n",
       "cty.dat:1: the continent 'XX'"},
      {"Spain: 14: 37: EU: 91: 3.43: -1.0: EA:\n    EA;\n",
       "cty.dat:1: the latitude '91'"},
      {"Spain: 14: 37: EU: 40.32: 3.4.3: -1.0: EA:\n    EA;\n",
       "cty.dat:1: the longitude '3.4.3'"},
      {"Spain: 14: 37: EU: 40.32: 3.43: -1.0: EA:\n    EA(0);\n",
       "cty.dat:2: 'EA(0)' is not a prefix"},
      {"Spain: 14: 37: EU: 40.32: 3.43: -1.0: EA:\n    EA<40.0>;\n",
       "cty.dat:2: 'EA<40.0>' is not a prefix"},
      {"Spain: 14: 37: EU: 40.32: 3.43: -1.0: EA:\n    EA{EUR};\n",
       "cty.dat:2: 'EA{EUR}' is not a prefix"},
  };
  for (const row& r : rows) {
    cty_data data;
    std::string err;
    EXPECT_FALSE(parse_cty(r.text, "cty.dat", &data, &err)) << r.error;
    EXPECT_EQ(err.rfind(r.error, 0), 0u) << err;
  }
}

TEST(country_table, answers_the_longest_prefix_and_leaves_exact_calls_out) {
  cty_data data = parsed(k_small_cty);
  country_table table = cty_country_table(data);
  EXPECT_EQ(table.exact_calls, 8);
  EXPECT_TRUE(table.notes.empty());
  // Neighbours of one entity and length are merged, narrower before wider.
  EXPECT_LT(table.ranges.size(), static_cast<size_t>(table.prefixes));
  for (size_t i = 1; i < table.ranges.size(); ++i) {
    EXPECT_GE(table.ranges[i - 1].low.size(), table.ranges[i].low.size());
  }
  door_table door(table.ranges);
  struct row {
    const char* call;
    const char* name;
  } rows[] = {
      {"EA8ABC", "Canary Islands"},  {"EH8Z", "Canary Islands"},
      {"EA9AB", "Ceuta & Melilla"},  {"EA1ABC", "Spain"},
      {"EC7AA", "Spain"},            {"AM0X", "Spain"},
      {"UA9ABC", "Asiatic Russia"},  {"R9AB", "Asiatic Russia"},
      {"UA0AA", "Asiatic Russia"},   {"UA3ABC", "European Russia"},
      {"UA2AB", "Kaliningrad"},      {"R2FAA", "Kaliningrad"},
      {"R2AB", "European Russia"},   {"UD9AB", "European Russia"},
      {"KH6ABC", "Hawaii"},          {"KH7KA", "Kure Island"},
      {"KH7XY", "Hawaii"},           {"K1ABC", "United States"},
      {"W1AW", "United States"},     {"4U1VIC", "Vienna Intl Ctr"},
      // Exact calls are left out: they answer as their prefix does.
      {"EA9XYZ", "Ceuta & Melilla"}, {"UA9XYZ", "Asiatic Russia"},
      {"4U1A", ""},                  {"G4ABC", ""},
  };
  for (const row& r : rows) {
    EXPECT_EQ(cty_entity_for(data, r.call), r.name) << r.call;
    EXPECT_EQ(door.name_for(r.call), r.name) << r.call;
  }
}

// Every string of up to three characters over the letters and digits the
// prefixes use, and each with a suffix: the compact table answers as the
// longest prefix does, whatever the merging of ranges did.
TEST(country_table, compact_table_answers_as_the_full_prefix_list) {
  cty_data data = parsed(k_small_cty);
  door_table door(cty_country_table(data).ranges);
  const std::string alphabet = "0125789AEHKMNORUVW";
  std::vector<std::string> keys = {""};
  for (int length = 1; length <= 3; ++length) {
    std::vector<std::string> longer;
    for (const std::string& k : keys) {
      if (k.size() + 1 != static_cast<size_t>(length)) continue;
      for (char c : alphabet) longer.push_back(k + c);
    }
    keys.insert(keys.end(), longer.begin(), longer.end());
  }
  for (const std::string& k : keys) {
    if (k.empty()) continue;
    for (const std::string& call : {k, k + "K", k + "1AB"}) {
      ASSERT_EQ(door.name_for(call), cty_entity_for(data, call)) << call;
    }
  }
}

// The zones table answers for every string as cty.dat's longest prefix
// does, overrides and all, through the door's reader.
TEST(zones_table, answers_the_longest_prefix_s_zones) {
  cty_data data = parsed(k_small_cty);
  std::vector<country_range> zones = cty_zones_table(data);
  door_zones door(zones);
  EXPECT_EQ(door_zones_text(door.for_key("UA0ABC")), "19 33 AS 55.9 84.1");
  EXPECT_EQ(door_zones_text(door.for_key("UC9AA")), "17 30 AS 55.0 80.0");
  EXPECT_EQ(door_zones_text(door.for_key("W1AW")), "5 8 NA 37.5 -91.7");
  EXPECT_EQ(door_zones_text(door.for_key("G4ABC")), "");
  const std::string alphabet = "0125789ACEHKMNORUVW";
  std::vector<std::string> keys;
  for (char a : alphabet) {
    keys.push_back(std::string(1, a));
    for (char b : alphabet) {
      keys.push_back(std::string{a, b});
      for (char c : alphabet) keys.push_back(std::string{a, b, c});
    }
  }
  for (const std::string& k : keys) {
    for (const std::string& call : {k, k + "K", k + "1AB"}) {
      ASSERT_EQ(door_zones_text(door.for_key(call)), cty_zones_text(data, call))
          << call;
    }
  }
}

// Over every call of the contest callers' list that hamradio-files ships
// beside cty.dat, the door's zones equal those of cty.dat's longest prefix.
TEST(zones_table, installed_cty_dat_gives_every_known_call_its_zones) {
  std::string bytes = read_file(k_default_cty_path);
  std::string calls = read_file("/usr/share/hamradio-files/MASTER.SCP");
  if (bytes.empty() || calls.empty())
    GTEST_SKIP() << "hamradio-files is not installed";
  cty_data data;
  std::string err;
  ASSERT_TRUE(parse_cty(bytes, k_default_cty_path, &data, &err)) << err;
  door_zones door(cty_zones_table(data));
  // cty.dat's answer, by the longest listed prefix (the first entity that
  // lists a prefix has it, as cty_zones_for says).
  std::map<std::string, std::string> listed;
  for (const cty_entity& e : data.entities) {
    for (size_t k = 0; k < e.prefixes.size(); ++k)
      listed.emplace(e.prefixes[k], zones_text(e.prefix_zones[k]));
  }
  auto cty_answer = [&listed](const std::string& call) -> std::string {
    for (size_t n = call.size(); n > 0; --n) {
      auto it = listed.find(call.substr(0, n));
      if (it != listed.end()) return it->second;
    }
    return "";
  };
  EXPECT_EQ(cty_answer("W6ABC"), cty_zones_text(data, "W6ABC"));
  // The door's search looks at five characters; one answer a start.
  std::map<std::string, std::string> by_start;
  int total = 0, same = 0, long_prefix = 0;
  std::vector<std::string> differ;
  size_t at = 0;
  while (at < calls.size()) {
    size_t end = calls.find('\n', at);
    if (end == std::string::npos) end = calls.size();
    std::string call = calls.substr(at, end - at);
    at = end + 1;
    if (!call.empty() && call.back() == '\r') call.pop_back();
    if (call.empty() || call[0] == '#') continue;
    ++total;
    std::string start = call.substr(0, k_range_end_width);
    auto it = by_start.find(start);
    if (it == by_start.end())
      it = by_start.emplace(start, door_zones_text(door.for_key(call))).first;
    std::string want = cty_answer(call);
    if (it->second == want) {
      ++same;
      continue;
    }
    // A prefix longer than the door's five characters is left out, as in
    // countrys.
    if (cty_answer(start) != want) {
      ++long_prefix;
    } else if (differ.size() < 10) {
      differ.push_back(call + ": " + it->second + " against " + want);
    }
  }
  std::printf("zones: %d of %d calls (%.3f %%) as cty.dat's longest prefix; "
              "%d decided by a prefix longer than %zu characters\n",
              same, total, 100.0 * same / total, long_prefix,
              k_range_end_width);
  EXPECT_GT(total, 50000);
  EXPECT_EQ(same + long_prefix, total) << differ.front();
  for (const auto& [call, want] : std::vector<std::pair<std::string, int>>{
           {"W6ABC", 3}, {"K6XX", 3}, {"W1AW", 5}, {"N1MM", 5}, {"W0AA", 4},
           {"JA1ABC", 25}, {"PY2AA", 11}, {"VK0AB", 39}}) {
    EXPECT_EQ(door.for_key(call).cq, want) << call;
  }
  EXPECT_EQ(door_zones_text(door.for_key("VK0AB")), "39 69 SA -90.0 0.0");
}

// With the installed country file, every one of its prefixes.
TEST(country_table, installed_cty_dat_gives_every_prefix_its_entity) {
  std::string bytes = read_file(k_default_cty_path);
  if (bytes.empty()) GTEST_SKIP() << k_default_cty_path << " is not installed";
  cty_data data;
  std::string err;
  ASSERT_TRUE(parse_cty(bytes, k_default_cty_path, &data, &err)) << err;
  country_table table = cty_country_table(data);
  door_table door(table.ranges);
  int prefixes = 0;
  for (const cty_entity& e : data.entities) {
    for (const std::string& p : e.prefixes) {
      if (p.size() > k_range_end_width) continue;
      ++prefixes;
      std::string want = cty_entity_for(data, p);
      ASSERT_EQ(door.name_for(p), want.substr(0, kelpo::k_country_name_length))
          << p;
      std::string call = p + (p.back() >= '0' && p.back() <= '9' ? "ABC" : "1ABC");
      want = cty_entity_for(data, call);
      ASSERT_EQ(door.name_for(call), want.substr(0, kelpo::k_country_name_length))
          << call;
    }
  }
  EXPECT_GT(prefixes, 1000);
  // The compact table is a fraction of the prefix list.
  EXPECT_LT(table.ranges.size() * 2, static_cast<size_t>(prefixes));
  for (const auto& [call, name] :
       std::vector<std::pair<std::string, std::string>>{
           {"EA8ABC", "Canary Islands"},
           {"IS0ABC", "Sardinia"},
           {"UA9ABC", "Asiatic Russia"},
           {"HB0ABC", "Liechtenstein"},
           {"Z61AB", "Republic of Kosovo"},
           {"BV2AB", "Taiwan"},
           {"KH6ABC", "Hawaii"},
           {"GM4ABC", "Scotland"}}) {
    EXPECT_EQ(door.name_for(call), name) << call;
  }
}

}  // namespace
}  // namespace kelpo::tools
