// The country file of radio amateurs' logging programs, cty.dat (Debian's
// hamradio-files ships it), read for the board's countrys. An entity is a
// header line of eight fields, each ended by ':'
//
//   Name: CQ zone: ITU zone: Continent: Lat: Lon: UTC offset: Primary prefix:
//
// followed by its prefixes, separated by ',' and ended by ';', over one or
// more indented lines. "=CALL" is one exact call sign; "(n)", "[n]", "<..>",
// "{..}" and "~..~" after an entry override its zones and the like. A '*'
// before the primary prefix marks an entity that is not a DXCC entity. The
// file's version is the exact call "=VER" followed by its date.
#ifndef KELPO_TOOLS_CTY_FILE_H_
#define KELPO_TOOLS_CTY_FILE_H_

#include <string>
#include <string_view>
#include <vector>

namespace kelpo::tools {

inline constexpr char k_default_cty_path[] =
    "/usr/share/hamradio-files/cty.dat";

// Where a prefix's stations are: CQ and ITU zone, continent, and the
// position in degrees, north and east positive (cty.dat writes west
// positive; the reader turns it round).
struct cty_zones {
  int cq = 0;
  int itu = 0;
  std::string continent;  // two letters: AF AN AS EU NA OC SA
  double latitude = 0;
  double longitude = 0;
  bool operator==(const cty_zones&) const = default;
};

struct cty_entity {
  std::string name;
  std::string primary;  // without the '*'
  bool dxcc = true;
  cty_zones zones;                    // the header's
  std::vector<std::string> prefixes;  // without their overrides
  // Each prefix's zones: the header's, with the prefix's own "(cq)",
  // "[itu]", "<lat/lon>" and "{continent}" in their place.
  std::vector<cty_zones> prefix_zones;
  int exact_calls = 0;                // "=CALL" entries
  int line = 0;                       // the header's line
};

struct cty_data {
  std::vector<cty_entity> entities;
  std::string version;  // "20230502"; empty when the file names none
};

// Parses cty.dat. False with "NAME:LINE: why" in `err` at the first line
// that does not read as the format above, or whose zones, continent or
// position are out of their ranges (CQ 1-40, ITU 1-90, latitude -90 to 90,
// longitude -180 to 180).
bool parse_cty(std::string_view bytes, const std::string& name, cty_data* data,
               std::string* err);

}  // namespace kelpo::tools

#endif  // KELPO_TOOLS_CTY_FILE_H_
