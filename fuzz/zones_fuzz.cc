// Fuzzes the zones file: find_zones with a key from the input. Beyond
// memory safety, an answer is in its ranges, the same twice, and taken from
// the line the country search of the same file picks.
//
// Input: the key, a line feed, then the file `zones`.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "driver/run_context.h"
#include "fuzz/fuzz_support.h"
#include "lookup/country_ranges.h"
#include "lookup/zones.h"

using namespace kelpo;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::private_dir();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::reset_door();
  std::string key;
  std::string_view file =
      fuzz::take_line({reinterpret_cast<const char*>(data), size}, &key);
  fuzz::write_file(k_zones_file_name, file);
  if (key.size() >= k_lookup_key_capacity)
    key.resize(k_lookup_key_capacity - 1);
  const std::string path = fuzz::private_dir() + "/" + k_zones_file_name;

  zone_answer z = find_zones(path.c_str(), key.c_str());
  if (z.found) {
    fuzz::check(z.cq >= 1 && z.cq <= k_max_cq_zone, "a CQ zone in range");
    fuzz::check(z.itu >= 1 && z.itu <= k_max_itu_zone, "an ITU zone in range");
    fuzz::check(std::strlen(z.continent) == 2, "a continent of two letters");
    fuzz::check(std::fabs(z.latitude) <= 90 && std::fabs(z.longitude) <= 180,
                "a position on the globe");
  }
  zone_answer again = find_zones(path.c_str(), key.c_str());
  fuzz::check(again.found == z.found && again.cq == z.cq &&
                  again.latitude == z.latitude,
              "the same answer twice");
  // The country search picks the same line; its text (when it fits the
  // name's 50 characters) reads as the same zones.
  char text[k_reply_capacity] = {};
  bool opened = false;
  bool line =
      search_countrys(path.c_str(), key.c_str(), text, sizeof text, &opened);
  fuzz::check(opened, "the file opens");
  if (z.found)
    fuzz::check(line, "an answer comes from a line that holds the key");
  if (line && std::strlen(text) < k_country_name_length) {
    zone_answer read;
    bool ok = read_zones_text(text, &read);
    if (z.found) {
      fuzz::check(ok && read.cq == z.cq && read.itu == z.itu &&
                      read.latitude == z.latitude &&
                      read.longitude == z.longitude,
                  "the answer is that line's");
    }
  }
  return 0;
}
