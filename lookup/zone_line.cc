/*
 * Adds to a reply what a call sign's prefix tells: its entity, its zones and the beam from the
 * board. append_prefix_answer finds the entity by prefix and hands it to append_zone_line, which
 * looks the key up in the zones file and then, if the board has a locator, works through
 * locator_position and great_circle. Words come from message labels through one helper that drops
 * blank ones. Board data is only read from g_run, and a lookup that fails shortens the reply
 * without an error.
 */
#include "lookup/zone_line.h"

#include <cmath>
#include <cstring>

#include "config/run_context.h"
#include "config/site_files.h"
#include "config/text_helpers.h"
#include "lookup/country_ranges.h"
#include "lookup/zones.h"
#include "messages/message_file.h"

namespace kelpo {

namespace {

constexpr double k_pi = 3.14159265358979323846;

double radians(double degrees) { return degrees * k_pi / 180; }

// Appends label n when it holds more than blanks and is a line of block 1;
// whether it did.
bool append_label_with_text(char* reply, size_t cap, int n) {
  if (!label_in_first_block(n)) return false;
  char label[k_reply_capacity] = {};
  append_label(label, sizeof label, n);
  bool text = false;
  for (const char* p = label; *p != '\0'; ++p) {
    if (!is_white(static_cast<unsigned char>(*p))) text = true;
  }
  if (text) append_text(reply, cap, label);
  return text;
}

// Runs the real append into a scratch buffer, so the test and the later append cannot disagree and
// no reply is touched.
bool has_label_text(int n) {
  char scratch[k_reply_capacity] = {};
  return append_label_with_text(scratch, sizeof scratch, n);
}

// A whole number with its thousands set apart by a blank, as SI writes
// them in every language: "10 820".
void append_grouped(char* reply, size_t cap, long value) {
  // Takes values of zero or more, since a minus sign would be counted as a digit. The longest
  // distance, half the circumference, is about 20 015 km and fits int32_t easily.
  char digits[24];
  format_decimal(digits, static_cast<int32_t>(value));
  size_t n = strlen(digits);
  char grouped[32];
  size_t g = 0;
  for (size_t i = 0; i < n; ++i) {
    // A blank goes in where a multiple of three digits remains: 10820 has n = 5, so it falls
    // before i = 2. The i > 0 test keeps 820 from starting with one.
    if (i > 0 && (n - i) % 3 == 0) grouped[g++] = ' ';
    grouped[g++] = digits[i];
  }
  grouped[g] = '\0';
  append_text(reply, cap, grouped);
}

void append_number(char* reply, size_t cap, int value) {
  char digits[12];
  format_decimal(digits, value);
  append_text(reply, cap, digits);
}

}  // namespace

bool locator_position(const char* text, double* latitude, double* longitude) {
  if (!is_locator(text)) return false;
  // South-west corner of the square, counted from 180 west and 90 south. FN31 gives lon 5 * 20 + 3
  // * 2 = 106 and lat 13 * 10 + 1 = 131; with the half square added below, the centre is 41.5,
  // -73.
  double lon = (upper_char(text[0]) - 'A') * 20.0 + (text[2] - '0') * 2.0;
  double lat = (upper_char(text[1]) - 'A') * 10.0 + (text[3] - '0') * 1.0;
  if (text[4] != '\0') {
    lon += (upper_char(text[4]) - 'A') * (2.0 / 24) + 1.0 / 24;
    lat += (upper_char(text[5]) - 'A') * (1.0 / 24) + 0.5 / 24;
  } else {
    lon += 1.0;
    lat += 0.5;
  }
  *longitude = lon - 180;
  *latitude = lat - 90;
  return true;
}

void great_circle(double latitude1, double longitude1, double latitude2,
                  double longitude2, double* heading, double* km) {
  const double p1 = radians(latitude1), p2 = radians(latitude2);
  const double dl = radians(longitude2 - longitude1);
  // The central angle from its sine and cosine, which stays exact near
  // the antipode and for short paths alike.
  const double y = std::cos(p2) * std::sin(dl);
  // x is the northward and y the eastward part of the direction at point 1; their joint length is
  // the sine of the central angle.
  const double x =
      std::cos(p1) * std::sin(p2) - std::sin(p1) * std::cos(p2) * std::cos(dl);
  const double across = std::sqrt(x * x + y * y);
  const double along =
      std::sin(p1) * std::sin(p2) + std::cos(p1) * std::cos(p2) * std::cos(dl);
  *km = std::atan2(across, along) * k_earth_radius_km;
  double h = std::atan2(y, x) * 180 / k_pi;
  if (h < 0) h += 360;
  // Adding 360 to a tiny negative angle can round to exactly 360, which must become 0. Written as
  // a negation, the test also catches NaN.
  if (!(h >= 0 && h < 360)) h = 0;
  *heading = h;
}

bool shaped_like_call(const char* text) {
  size_t n = strlen(text);
  if (n == 0 || n > 20) return false;
  bool call_part = false;
  const char* part = text;
  for (const char* p = text;; ++p) {
    if (*p == '/' || *p == '\0') {
      size_t len = static_cast<size_t>(p - part);
      if (len == 0) return false;  // a '/' at an end or two together
      bool letter = false, digit = false;
      for (const char* q = part; q < p; ++q) {
        if (*q >= '0' && *q <= '9') {
          digit = true;
        } else {
          // Each character of the part has already passed is_alnum below, so one that is no digit
          // is a letter.
          letter = true;
        }
      }
      // One such part is enough: in W1AW/P the P is too short, but W1AW qualifies.
      if (len >= 3 && len <= 9 && letter && digit) call_part = true;
      if (*p == '\0') break;
      part = p + 1;
      continue;
    }
    if (!is_alnum(static_cast<unsigned char>(*p))) return false;
  }
  return call_part;
}

void append_zone_line(char* reply, size_t cap, const char* key,
                      const char* entity) {
  if (!has_label_text(k_cq_zone_label)) return;
  char path[k_path_capacity + sizeof k_zones_file_name];
  if (!join_path(path, sizeof path, g_run.config.cdrom_path, "",
                 k_zones_file_name)) {
    return;
  }
  zone_answer z = find_zones(path, key);
  // Last exit before the first append, so the reply gets a whole line or nothing.
  if (!z.found) return;
  append_label_with_text(reply, cap, k_cq_zone_label);
  append_number(reply, cap, z.cq);
  append_text(reply, cap, "  ");
  append_label_with_text(reply, cap, k_itu_zone_label);
  append_number(reply, cap, z.itu);
  append_text(reply, cap, "  ");
  append_label_with_text(reply, cap, k_continent_label);
  append_text(reply, cap, z.continent);
  double latitude, longitude;
  if (locator_position(g_run.system.locator, &latitude, &longitude)) {
    // Within one entity its centre says nothing about where a station is.
    // A board id that is no call sign has no entity.
    char own[k_country_name_length + 1] = {};
    if (shaped_like_call(g_run.system.text_O)) {
      find_country(g_run.system.text_O, own, sizeof own);
    }
    // Two empty names compare equal, so no heading is shown when neither side has an entity.
    if (strcmp(own, entity) != 0) {
      double heading, km;
      great_circle(latitude, longitude, z.latitude, z.longitude, &heading, &km);
      append_text(reply, cap, "  ");
      append_label_with_text(reply, cap, k_heading_label);
      // 359.7 rounds to 360, which the remainder turns into 0.
      append_number(reply, cap, static_cast<int>(std::lround(heading)) % 360);
      const char degree[2] = {k_degree_sign, '\0'};
      append_text(reply, cap, degree);
      append_text(reply, cap, "  ");
      append_label_with_text(reply, cap, k_distance_label);
      append_grouped(reply, cap, std::lround(km));
      append_text(reply, cap, " km (");
      // Converted from the unrounded km, so the two roundings don't add up.
      append_grouped(reply, cap, std::lround(km / k_km_per_mile));
      append_text(reply, cap, " mi)");
    }
  }
  append_text(reply, cap, "\n");
}

void append_prefix_answer(char* reply, size_t cap, const char* key) {
  if (!shaped_like_call(key)) return;
  const bool entity_label = has_label_text(k_prefix_entity_label);
  const bool zone_line = has_label_text(k_cq_zone_label);
  if (!entity_label && !zone_line) return;
  // No fatal file here: a countrys that cannot be read names no entity.
  char entity[k_country_name_length + 1] = {};
  find_country(key, entity, sizeof entity);
  if (entity_label && entity[0] != '\0') {
    append_label_with_text(reply, cap, k_prefix_entity_label);
    append_text(reply, cap, entity);
    append_text(reply, cap, "\n");
  }
  // Also runs with an empty entity, as the zones come from a file of their own.
  if (zone_line) append_zone_line(reply, cap, key, entity);
}

}  // namespace kelpo
