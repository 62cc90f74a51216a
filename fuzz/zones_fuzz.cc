// Fuzzes the zones file: find_zones with a key from the input, which reads
// the file a part at a time. Beyond memory safety, an answer is in its
// ranges, the same twice, and taken from the line the range search of the
// file held whole picks.
//
// Input: the key, a line feed, then the file `zones`.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "config/run_context.h"
#include "fuzz/fuzz_support.h"
#include "host/text_file.h"
#include "lookup/country_ranges.h"
#include "lookup/reply_record.h"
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
  // The range search over the same file picks the same line; its text, when
  // that line ends in its newline, reads as the same zones.
  static text_file zones;
  const bool opened = open_text(&zones, path.c_str());
  fuzz::check(opened, "the file opens");
  char text[k_zones_piece + 1] = {};
  bool ended = false;
  bool line = opened && search_range_file(&zones, key.c_str(), text, sizeof text,
                                          k_zones_piece, &ended);
  if (opened) close_text(&zones);
  if (z.found)
    fuzz::check(line && ended, "an answer comes from a line that holds the key");
  if (line && ended) {
    zone_answer read;
    bool ok = read_zones_text(text, &read);
    fuzz::check(ok == z.found, "a line's text reads as the answer");
    if (z.found) {
      fuzz::check(read.cq == z.cq && read.itu == z.itu &&
                      read.latitude == z.latitude &&
                      read.longitude == z.longitude,
                  "the answer is that line's");
    }
  }
  return 0;
}
