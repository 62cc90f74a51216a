// The zones file `zones` beside `countrys`: prefix ranges in the countrys
// columns, each naming where a prefix's stations are. Read only for the
// zone line, and never a fatal file: one that is missing, unreadable or
// damaged gives no answer.
//
//   columns 0-4   low end, blank-padded      column 5    a blank
//   columns 6-10  high end, blank-padded     column 11   a blank
//   column 12-    five fields separated by blanks: CQ zone (1-40), ITU
//                 zone (1-90), continent (two letters), latitude and
//                 longitude in degrees, north and east positive
//
//   "JA    JS    25 45 AS 36.4 138.4"
//
// The first line whose range holds the key answers, as in countrys; the
// first line without blanks in columns 5 and 11 ends the search. Lines are
// read in pieces of k_zones_piece characters.
#ifndef KELPO_LOOKUP_ZONES_H_
#define KELPO_LOOKUP_ZONES_H_

#include <cstddef>

namespace kelpo {

inline constexpr char k_zones_file_name[] = "zones";
inline constexpr size_t k_zones_piece = 79;
inline constexpr int k_max_cq_zone = 40;
inline constexpr int k_max_itu_zone = 90;

struct zone_answer {
  bool found = false;
  int cq = 0;
  int itu = 0;
  char continent[3] = {};
  double latitude = 0;   // -90 to 90
  double longitude = 0;  // -180 to 180
};

// The answer of the zones file at `path` for `key`: found false when the
// file cannot be opened, no line holds the key, or the line that holds it
// does not read as the five fields above or does not end in a newline (a
// file cut short).
zone_answer find_zones(const char* path, const char* key);

// Reads a line's text after its ends (the five fields, blanks around them
// allowed). False when any field is missing, out of its range or followed
// by anything but blanks.
bool read_zones_text(const char* text, zone_answer* out);

}  // namespace kelpo

#endif  // KELPO_LOOKUP_ZONES_H_
