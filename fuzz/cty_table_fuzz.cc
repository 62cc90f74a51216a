// Fuzzes kelpo-board countries' reading of cty.dat (parse_cty) and the
// compact table made from it (cty_country_table). Beyond memory safety it
// checks that the table can be written as a countrys file and that, for
// every prefix the table keeps and for each with a digit and a letter after
// it, the search the door makes over the table names the entity of the
// longest listed prefix, as a logging program does.
//
// Input: a cty.dat.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "lookup/country_ranges.h"
#include "tools/country_lines.h"
#include "tools/country_table.h"
#include "tools/cty_file.h"

using namespace kelpo;

namespace {

// The table's search is linear, so the keys checked are bounded.
constexpr size_t k_keys_checked = 256;

std::string answer(const std::vector<tools::country_range>& ranges,
                   const std::string& key) {
  int i = tools::find_range(ranges, key);
  return i < 0 ? "" : ranges[static_cast<size_t>(i)].name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  tools::cty_data cty;
  std::string err;
  if (!tools::parse_cty(bytes, "cty.dat", &cty, &err)) {
    fuzz::check(err.rfind("cty.dat:", 0) == 0, "a refusal names its line");
    return 0;
  }
  tools::country_table table = tools::cty_country_table(cty);
  std::string written;
  std::vector<std::string> errors;
  fuzz::check(tools::format_countrys(table.ranges, &written, &errors),
              "every range of the table is reached");
  for (const tools::country_range& r : table.ranges) {
    fuzz::check(!r.low.empty() && r.low.size() <= tools::k_range_end_width &&
                    r.high.size() == r.low.size() && r.low <= r.high,
                "a range of one prefix length, low to high");
    fuzz::check(r.name.size() <= k_country_name_length, "a name that fits");
  }
  std::vector<tools::country_range> zones = tools::cty_zones_table(cty);
  fuzz::check(tools::format_countrys(zones, &written, &errors),
              "every range of the zones table is reached");
  size_t checked = 0;
  for (const tools::cty_entity& e : cty.entities) {
    for (const std::string& p : e.prefixes) {
      if (p.size() > tools::k_range_end_width) continue;
      for (const std::string& key : {p, p + "9", p + "0A", p + "Z1"}) {
        if (++checked > k_keys_checked) return 0;
        std::string want = tools::cty_entity_for(cty, key);
        // A prefix longer than the door's five characters is left out.
        bool long_prefix_decides = false;
        for (const tools::cty_entity& f : cty.entities)
          for (const std::string& q : f.prefixes)
            if (q.size() > tools::k_range_end_width &&
                key.compare(0, q.size(), q) == 0)
              long_prefix_decides = true;
        if (long_prefix_decides) continue;
        fuzz::check(answer(table.ranges, key) ==
                        want.substr(0, k_country_name_length),
                    "the table names the longest prefix's entity");
        bool found;
        tools::cty_zones z = tools::cty_zones_for(cty, key, &found);
        fuzz::check(answer(zones, key) == (found ? tools::zones_text(z) : ""),
                    "the zones table gives the longest prefix's zones");
      }
    }
  }
  return 0;
}
