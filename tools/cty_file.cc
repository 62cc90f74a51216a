#include "tools/cty_file.h"

#include <cctype>
#include <cstdlib>

#include "tools/board_text.h"

namespace kelpo::tools {

namespace {

std::string trimmed(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

bool call_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/';
}

// A whole number from `lo` to `hi`, leading zeros allowed.
bool read_number(const std::string& s, int lo, int hi, int* out) {
  if (s.empty() || s.size() > 3) return false;
  int n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (n < lo || n > hi) return false;
  *out = n;
  return true;
}

// Degrees written as a decimal number, from -`limit` to `limit`.
bool read_degrees(const std::string& s, double limit, double* out) {
  if (s.empty() || s.size() > 12) return false;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c)) && c != '-' && c != '+' &&
        c != '.')
      return false;
  }
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size() || !(v >= -limit && v <= limit))
    return false;
  *out = v;
  return true;
}

bool read_continent(const std::string& s, std::string* out) {
  static const char* const k_continents[] = {"AF", "AN", "AS", "EU",
                                             "NA", "OC", "SA"};
  for (const char* c : k_continents) {
    if (s == c) {
      *out = s;
      return true;
    }
  }
  return false;
}

// The header's zones, continent and position (fields 1 to 5); cty.dat's
// longitude is west positive.
bool read_zones(const std::vector<std::string>& fields, cty_zones* z,
                std::string* why) {
  if (!read_number(fields[1], 1, 40, &z->cq)) {
    *why = "the CQ zone '" + fields[1] + "' is not a number from 1 to 40";
  } else if (!read_number(fields[2], 1, 90, &z->itu)) {
    *why = "the ITU zone '" + fields[2] + "' is not a number from 1 to 90";
  } else if (!read_continent(fields[3], &z->continent)) {
    *why = "the continent '" + fields[3] +
           "' is not one of AF AN AS EU NA OC SA";
  } else if (!read_degrees(fields[4], 90, &z->latitude)) {
    *why = "the latitude '" + fields[4] + "' is not from -90 to 90 degrees";
  } else if (!read_degrees(fields[5], 180, &z->longitude)) {
    *why = "the longitude '" + fields[5] + "' is not from -180 to 180 degrees";
  } else {
    z->longitude = z->longitude == 0 ? 0 : -z->longitude;
    return true;
  }
  return false;
}

// One override of an entry, the text between its brackets, put into `z`.
bool read_override(char open, const std::string& inside, cty_zones* z) {
  switch (open) {
    case '(':
      return read_number(inside, 1, 40, &z->cq);
    case '[':
      return read_number(inside, 1, 90, &z->itu);
    case '{':
      return read_continent(inside, &z->continent);
    case '<': {
      size_t slash = inside.find('/');
      double lat, lon;
      if (slash == std::string::npos ||
          !read_degrees(inside.substr(0, slash), 90, &lat) ||
          !read_degrees(inside.substr(slash + 1), 180, &lon))
        return false;
      z->latitude = lat;
      z->longitude = lon == 0 ? 0 : -lon;
      return true;
    }
    default:  // '~': the UTC offset, not used
      return true;
  }
}

// One entry of a prefix list: the call characters, then overrides, which
// change `zones`. False when the entry holds anything else.
bool read_entry(const std::string& entry, std::string* text, bool* exact,
                cty_zones* zones) {
  size_t i = 0;
  *exact = !entry.empty() && entry[0] == '=';
  if (*exact) ++i;
  size_t start = i;
  while (i < entry.size() && call_char(entry[i])) ++i;
  *text = entry.substr(start, i - start);
  if (text->empty()) return false;
  while (i < entry.size()) {
    char open = entry[i];
    char close = open == '(' ? ')'
                 : open == '[' ? ']'
                 : open == '<' ? '>'
                 : open == '{' ? '}'
                 : open == '~' ? '~'
                               : '\0';
    if (close == '\0') return false;
    size_t end = entry.find(close, i + 1);
    if (end == std::string::npos ||
        !read_override(open, entry.substr(i + 1, end - i - 1), zones))
      return false;
    i = end + 1;
  }
  return true;
}

}  // namespace

bool parse_cty(std::string_view bytes, const std::string& name, cty_data* data,
               std::string* err) {
  *data = cty_data();
  text_lines lines(bytes);
  std::string_view raw;
  bool in_list = false;
  auto fail = [&](const std::string& why) {
    *err = name + ":" + std::to_string(lines.number) + ": " + why;
    return false;
  };
  while (lines.next(&raw)) {
    int line = lines.number;
    if (raw.find('\0') != std::string_view::npos)
      return fail("a zero byte: this is not a text file");
    std::string text = trimmed(raw);
    if (!in_list) {
      if (text.empty()) continue;
      // Name and seven fields, each ended by ':'.
      std::vector<std::string> fields;
      size_t start = 0, colon;
      while ((colon = text.find(':', start)) != std::string::npos) {
        fields.push_back(trimmed(std::string_view(text).substr(start, colon - start)));
        start = colon + 1;
      }
      if (fields.size() != 8 || !trimmed(text.substr(start)).empty()) {
        return fail(
            "want an entity line: name, CQ zone, ITU zone, continent, "
            "latitude, longitude, UTC offset and primary prefix, each "
            "ended by ':'");
      }
      cty_entity e;
      e.name = fields[0];
      e.primary = fields[7];
      e.line = line;
      if (!e.primary.empty() && e.primary[0] == '*') {
        e.dxcc = false;
        e.primary.erase(0, 1);
      }
      if (e.name.empty() || e.primary.empty())
        return fail("the entity has no name or no primary prefix");
      std::string why;
      if (!read_zones(fields, &e.zones, &why)) return fail(why);
      for (unsigned char c : e.name) {
        if (c < 0x20 || c > 0x7e)
          return fail("the entity's name holds a byte that is not printable");
      }
      data->entities.push_back(std::move(e));
      in_list = true;
      continue;
    }
    cty_entity& e = data->entities.back();
    if (text.empty())
      return fail("an empty line inside " + e.name + "'s prefixes");
    if (text.find(':') != std::string::npos) {
      return fail("an entity line inside " + e.name +
                  "'s prefixes: the list before it has no ';' at its end");
    }
    auto add = [&](const std::string& entry) {
      std::string call;
      bool exact;
      cty_zones zones = e.zones;
      if (!read_entry(entry, &call, &exact, &zones)) return false;
      if (!exact) {
        e.prefixes.push_back(call);
        e.prefix_zones.push_back(zones);
        return true;
      }
      if (call.size() > 3 && call.rfind("VER", 0) == 0 &&
          call.find_first_not_of("0123456789", 3) == std::string::npos) {
        data->version = call.substr(3);  // the file's date, not a call
        return true;
      }
      ++e.exact_calls;
      return true;
    };
    std::string list = text;
    bool last = list.back() == ';';
    if (last) list.pop_back();
    // Entries end at ',', the last at ';'; an entry never spans two lines.
    size_t start = 0, comma;
    while ((comma = list.find(',', start)) != std::string::npos) {
      std::string entry = list.substr(start, comma - start);
      start = comma + 1;
      if (!add(entry))
        return fail("'" + entry + "' is not a prefix or an exact call");
    }
    list.erase(0, start);
    if (last) {
      if (!list.empty() && !add(list))
        return fail("'" + list + "' is not a prefix or an exact call");
      in_list = false;
    } else if (!list.empty() && !add(list)) {
      return fail("'" + list + "' is not a prefix or an exact call");
    }
  }
  if (in_list) {
    return fail("the file ends inside " + data->entities.back().name +
                "'s prefixes: the list has no ';' at its end");
  }
  if (data->entities.empty()) return fail("no entity: this is not a cty.dat");
  return true;
}

}  // namespace kelpo::tools
