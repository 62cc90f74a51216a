#include "tools/cty_file.h"

#include <cctype>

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

// One entry of a prefix list: the call characters, then overrides. False
// when the entry holds anything else.
bool read_entry(const std::string& entry, std::string* text, bool* exact) {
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
    if (end == std::string::npos) return false;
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
      if (!read_entry(entry, &call, &exact)) return false;
      if (!exact) {
        e.prefixes.push_back(call);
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
