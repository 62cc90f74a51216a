// The zone line of a lookup: where the call's prefix is (CQ zone, ITU zone,
// continent) and, from the board's locator, the short-path heading and the
// distance; and for a call the callbook lacks, the entity its prefix names.
// The words come from labels 33 to 38 of the message file; the door adds
// numbers, blanks and units.
//
//   label 33  before the CQ zone      label 36  before the heading
//   label 34  before the ITU zone     label 37  before the distance
//   label 35  before the continent    label 38  before a missed call's entity
//
//   CQ 25  ITU 45  AS  Beam 330<deg>  10 820 km (6 723 mi)
//
// A label that is only blanks, or is no line of block 1 (an older file's
// line of that number, in a block the door prints), adds nothing; without
// label 33 there is no zone line, without label 38 no entity for a missed
// call.
#ifndef KELPO_LOOKUP_ZONE_LINE_H_
#define KELPO_LOOKUP_ZONE_LINE_H_

#include <cstddef>

namespace kelpo {

inline constexpr int k_cq_zone_label = 33;
inline constexpr int k_itu_zone_label = 34;
inline constexpr int k_continent_label = 35;
inline constexpr int k_heading_label = 36;
inline constexpr int k_distance_label = 37;
inline constexpr int k_prefix_entity_label = 38;
// The board's character set, code page 437, writes the degree sign so.
inline constexpr char k_degree_sign = '\xF8';
inline constexpr double k_earth_radius_km = 6371.0;
inline constexpr double k_km_per_mile = 1.609344;

// The centre of a Maidenhead locator's square (is_locator, in
// config/site_files.h) (or subsquare) in degrees, north and
// east positive; false when `text` is no locator.
bool locator_position(const char* text, double* latitude, double* longitude);
// The short-path heading from point 1 to point 2 (degrees from north,
// 0 to below 360) and the distance along the great circle in km, on a
// sphere of k_earth_radius_km.
void great_circle(double latitude1, double longitude1, double latitude2,
                  double longitude2, double* heading, double* km);
// Whether a text the caller typed is shaped like a call sign: letters,
// digits and '/' between parts, one part of 3 to 9 letters and digits with
// a letter and a digit among them, 20 characters at most.
bool shaped_like_call(const char* text);

// Appends the zone line for `key` (with its newline) to `reply` when the
// message file has label 33 and the zones file answers for the key.
// `entity` is the key's countrys text, empty when none: the heading and
// distance are shown only when the board has a locator and the entity of
// the board's own call sign (text_O, none when it is no call sign) is
// another.
void append_zone_line(char* reply, size_t cap, const char* key,
                      const char* entity);
// For a call the callbook lacks: label 38 and the entity its prefix names,
// then the zone line; nothing for a text not shaped like a call sign.
void append_prefix_answer(char* reply, size_t cap, const char* key);

}  // namespace kelpo

#endif  // KELPO_LOOKUP_ZONE_LINE_H_
