#include "lookup/zones.h"

#include <cstring>

#include "config/text_helpers.h"
#include "host/text_file.h"
#include "lookup/country_ranges.h"

namespace kelpo {

namespace {

const char* skip_blanks(const char* p) {
  while (*p == ' ') ++p;
  return p;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A whole number of at most three digits from 1 to `max`.
bool read_zone(const char** p, int max, int* out) {
  const char* s = skip_blanks(*p);
  int n = 0, digits = 0;
  while (is_digit(*s) && digits < 3) {
    n = n * 10 + (*s++ - '0');
    ++digits;
  }
  if (digits == 0 || is_digit(*s) || n < 1 || n > max) return false;
  *out = n;
  *p = s;
  return true;
}

// Degrees: an optional '-', one to three digits, optionally '.' and one to
// six more; from -`limit` to `limit`.
bool read_degrees(const char** p, double limit, double* out) {
  const char* s = skip_blanks(*p);
  bool negative = *s == '-';
  if (negative) ++s;
  double v = 0;
  int digits = 0;
  while (is_digit(*s) && digits < 3) {
    v = v * 10 + (*s++ - '0');
    ++digits;
  }
  if (digits == 0 || is_digit(*s)) return false;
  if (*s == '.') {
    ++s;
    double scale = 0.1;
    int decimals = 0;
    while (is_digit(*s) && decimals < 6) {
      v += (*s++ - '0') * scale;
      scale /= 10;
      ++decimals;
    }
    if (decimals == 0 || is_digit(*s)) return false;
  }
  if (v > limit) return false;
  *out = negative ? -v : v;
  *p = s;
  return true;
}

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

}  // namespace

bool read_zones_text(const char* text, zone_answer* out) {
  zone_answer z;
  const char* p = text;
  if (!read_zone(&p, k_max_cq_zone, &z.cq) || *p != ' ' ||
      !read_zone(&p, k_max_itu_zone, &z.itu) || *p != ' ') {
    return false;
  }
  p = skip_blanks(p);
  if (!is_upper(p[0]) || !is_upper(p[1]) || p[2] != ' ') return false;
  z.continent[0] = p[0];
  z.continent[1] = p[1];
  p += 2;
  if (!read_degrees(&p, 90, &z.latitude) || *p != ' ' ||
      !read_degrees(&p, 180, &z.longitude) || *skip_blanks(p) != '\0') {
    return false;
  }
  z.found = true;
  *out = z;
  return true;
}

zone_answer find_zones(const char* path, const char* key) {
  zone_answer answer;
  text_file& file = *transient_text_file();
  if (!open_text(&file, path)) return answer;
  char text[k_zones_piece + 1] = {};
  bool ended = false;
  // The line that holds the key answers, or nothing does. It must end in
  // its newline: the last line of a file cut short could otherwise give a
  // position cut to its first digits.
  if (search_range_file(&file, key, text, sizeof text, k_zones_piece, &ended) &&
      ended) {
    read_zones_text(text, &answer);
  }
  close_text(&file);
  return answer;
}

}  // namespace kelpo
