// The board's country ranges made from cty.dat: each prefix names its
// entity, the longest prefix of a call sign wins, and exact calls are left
// out (the door's five-character ends cannot hold most of them, and a short
// one written as a prefix would catch longer calls too).
//
// The table is compact: ranges of one prefix length are listed before those
// of the next shorter length, so a narrower prefix comes before the wider one
// it refines, and neighbouring prefixes of one length and one entity become
// one range when every string between them answers that entity too. The door
// then names, for every call sign, the entity that the longest of cty.dat's
// prefixes gives it.
#ifndef KELPO_TOOLS_COUNTRY_TABLE_H_
#define KELPO_TOOLS_COUNTRY_TABLE_H_

#include <string>
#include <vector>

#include "tools/country_lines.h"
#include "tools/cty_file.h"

namespace kelpo::tools {

struct country_table {
  std::vector<country_range> ranges;
  int prefixes = 0;     // prefixes used
  int exact_calls = 0;  // exact calls left out
  std::vector<std::string> notes;  // prefixes that could not be used
};

// The compact ranges for `data`. A prefix longer than the door's five
// characters, or one that an earlier entity already lists, is left out with
// a note, and a name longer than the door's 50 characters is cut.
country_table cty_country_table(const cty_data& data);

// The entity name the longest prefix of `call` gives, or empty: what a
// logging program shows for a call sign that is not an exact call.
std::string cty_entity_for(const cty_data& data, const std::string& call);

// The board's zones file: the same compact ranges, each prefix answering
// its zones text (see zones_text) in place of its entity, so that W6 (CQ 3)
// and W1 (CQ 5) of one entity are ranges of their own, and neighbours of
// two entities with one answer may share a range. The prefixes used are
// those of cty_country_table. The ranges of one first character stay
// together, longest first, and the groups with fewer ranges come first, so
// that the door's search from the top ends early for most keys.
std::vector<country_range> cty_zones_table(const cty_data& data);
// A zones line's text after the ends: "CQ ITU CONTINENT LAT LON", the
// degrees with one decimal ("25 45 AS 36.4 138.4").
std::string zones_text(const cty_zones& zones);
// The zones the longest prefix of `call` gives; *found false when none.
cty_zones cty_zones_for(const cty_data& data, const std::string& call,
                        bool* found);

}  // namespace kelpo::tools

#endif  // KELPO_TOOLS_COUNTRY_TABLE_H_
