#include "http/answer.h"

#include <cstdio>

#include "callbook/columns.h"
#include "callbook/cp437.h"
#include "lookup/replaced_call.h"

namespace kelpo::http {

namespace {

using callbook::callbook_row;
using callbook::column_index;

// Columns by name; the schema is fixed at build time, so a misspelt name
// fails the build rather than a request.
template <size_t N>
consteval int col(const char (&name)[N]) {
  const int i = column_index(std::string_view(name, N - 1));
  if (i < 0) throw "no such column";
  return i;
}

std::string_view text_of(const callbook_row& row, int i) {
  if (i < 0 || i >= callbook::k_column_count) return {};
  return row.texts[static_cast<size_t>(i)];
}

bool is_blank_or_control(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank_or_control(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank_or_control(s.back())) s.remove_suffix(1);
  return s;
}

// ---- JSON ----------------------------------------------------------------

// Appends `utf8` as a JSON string. Control characters are escaped; the text
// is valid UTF-8 already, as it comes from the CP437 table.
void append_json_string(std::string_view utf8, std::string* out) {
  out->push_back('"');
  for (char c : utf8) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out->push_back('\\');
      out->push_back(c);
    } else if (u < 0x20 || u == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", u);
      out->append(buf);
    } else {
      out->push_back(c);
    }
  }
  out->push_back('"');
}

// A callbook text (CP437) as a JSON string.
void append_cp437_string(std::string_view cp437, std::string* out) {
  std::string utf8;
  callbook::append_utf8_from_cp437(trim(cp437), &utf8);
  append_json_string(utf8, out);
}

// Writes objects with one member a line, indented by depth.
struct json_writer {
  std::string out = "{";
  int depth = 1;
  bool first = true;

  void key(std::string_view k) {
    if (!first) out.push_back(',');
    out.push_back('\n');
    out.append(static_cast<size_t>(depth) * 2, ' ');
    append_json_string(k, &out);
    out.append(": ");
    first = false;
  }
  void open(std::string_view k) {
    key(k);
    out.push_back('{');
    ++depth;
    first = true;
  }
  void close() {
    --depth;
    out.push_back('\n');
    out.append(static_cast<size_t>(depth) * 2, ' ');
    out.push_back('}');
    first = false;
  }
  // A callbook text.
  void text(std::string_view k, std::string_view cp437) {
    key(k);
    append_cp437_string(cp437, &out);
  }
  // A text of this program's own (ASCII).
  void plain(std::string_view k, std::string_view ascii) {
    key(k);
    append_json_string(ascii, &out);
  }
  void number(std::string_view k, uint64_t n) {
    key(k);
    out.append(std::to_string(n));
  }
  void boolean(std::string_view k, bool b) {
    key(k);
    out.append(b ? "true" : "false");
  }
  void list(std::string_view k, const std::vector<std::string>& items) {
    key(k);
    out.push_back('[');
    for (size_t i = 0; i < items.size(); ++i) {
      if (i > 0) out.append(", ");
      append_cp437_string(items[i], &out);
    }
    out.push_back(']');
  }
};

// YYYYMMDD as MM/DD/YYYY; anything else as the empty text.
std::string us_date(std::string_view d) {
  d = trim(d);
  if (d.size() != 8) return {};
  for (char c : d) {
    if (c < '0' || c > '9') return {};
  }
  std::string out;
  out.append(d.substr(4, 2)).push_back('/');
  out.append(d.substr(6, 2)).push_back('/');
  out.append(d.substr(0, 4));
  return out;
}

// Nine digits are a ZIP+4 code stored without its dash.
std::string zip_text(std::string_view zip) {
  zip = trim(zip);
  bool digits = zip.size() == 9;
  for (char c : zip) digits = digits && c >= '0' && c <= '9';
  if (!digits) return std::string(zip);
  return std::string(zip.substr(0, 5)) + "-" + std::string(zip.substr(5));
}

// Joins the non-empty texts with `sep`.
std::string join(std::initializer_list<std::string_view> parts,
                 std::string_view sep) {
  std::string out;
  for (std::string_view p : parts) {
    p = trim(p);
    if (p.empty()) continue;
    if (!out.empty()) out.append(sep);
    out.append(p);
  }
  return out;
}

std::string_view type_words(std::string_view type) {
  type = trim(type);
  if (type.empty()) return "PERSON";
  switch (type.front()) {
    case 'C':
      return "CLUB";
    case 'M':
      return "MILITARY";
    case 'R':
      return "RACES";
    default:
      return "PERSON";
  }
}

// Canada's qualifications, in the order the certificate list gives them.
constexpr struct {
  char letter;
  const char* words;
} k_qualifications[] = {
    {'A', "BASIC"},         {'B', "MORSE 5 WPM"},
    {'C', "MORSE 12 WPM"},  {'D', "ADVANCED"},
    {'E', "BASIC WITH HONOURS"},
};

std::vector<std::string> qualification_words(std::string_view letters) {
  std::vector<std::string> out;
  for (const auto& q : k_qualifications) {
    if (letters.find(q.letter) != std::string_view::npos) {
      out.emplace_back(q.words);
    }
  }
  return out;
}

// The highest qualification stands for the class.
std::string_view canadian_class(std::string_view letters) {
  if (letters.find('D') != std::string_view::npos) return "ADVANCED";
  if (letters.find('E') != std::string_view::npos) return "BASIC WITH HONOURS";
  if (letters.find('A') != std::string_view::npos) return "BASIC";
  return "";
}

char type_letter(const callbook_row& row) {
  const std::string_view t = trim(text_of(row, col("type")));
  return t.empty() ? '\0' : t.front();
}

// What the call's prefix tells, when it tells anything.
void write_prefix(const prefix_answer& p, json_writer* w) {
  if (!p.entity.empty()) w->text("entity", p.entity);
  if (!p.zones) return;
  // Every one of them is 0 or more.
  w->number("cqZone", static_cast<uint64_t>(p.cq));
  w->number("ituZone", static_cast<uint64_t>(p.itu));
  w->plain("continent", p.continent);
  if (!p.beam) return;
  w->number("heading", static_cast<uint64_t>(p.heading));
  w->number("distanceKm", static_cast<uint64_t>(p.km));
}

}  // namespace

std::string_view class_words(std::string_view letter) {
  letter = trim(letter);
  if (letter.size() != 1) return "";
  switch (letter.front()) {
    case 'E':
      return "EXTRA";
    case 'A':
      return "ADVANCED";
    case 'G':
      return "GENERAL";
    case 'P':
      return "TECHNICIAN PLUS";
    case 'T':
      return "TECHNICIAN";
    case 'N':
      return "NOVICE";
    default:
      return "";
  }
}

bool wants_suggestions(const call_answer& a) {
  return a.kind == answer_kind::not_found && a.replaced_by.empty();
}

void add_suggestions(const callbook::suggestion_index& near,
                     std::string_view key, call_answer* a) {
  std::vector<std::string_view> calls;
  calls.reserve(callbook::k_max_suggestions);
  near.suggest(key, &calls);
  a->suggestions.assign(calls.begin(), calls.end());
}

call_answer look_up_call(callbook::reader& reader, std::string_view key) {
  call_answer a;
  std::string err;
  callbook::lookup_status s = reader.lookup(key, &a.row, &err);
  record_step step = s == callbook::lookup_status::found
                         ? first_record_step(type_letter(a.row))
                         : record_step::report;
  if (step == record_step::follow) {
    // Without a new call the row is answered as it stands, as the door
    // reports it.
    a.replaced_by = std::string(successor_call(text_of(a.row, col("last_name"))));
    step = record_step::report;
    if (!a.replaced_by.empty()) {
      s = reader.lookup(a.replaced_by, &a.row, &err);
      if (s == callbook::lookup_status::found) {
        step = successor_record_step(type_letter(a.row));
      }
    }
  }
  switch (s) {
    case callbook::lookup_status::found:
      break;
    case callbook::lookup_status::not_found:
      a.kind = answer_kind::not_found;
      return a;
    case callbook::lookup_status::unavailable:
    case callbook::lookup_status::damaged:
    default:
      a.kind = answer_kind::unavailable;
      a.error = err;
      return a;
  }
  switch (step) {
    case record_step::deceased:
      a.kind = answer_kind::deceased;
      return a;
    case record_step::withheld:
      a.kind = answer_kind::withheld;
      return a;
    case record_step::follow:
    case record_step::report:
      a.kind = answer_kind::found;
  }
  const std::string trustee(trim(text_of(a.row, col("trustee"))));
  // Canada's list names a club's trustee by name, with no call to look up.
  const bool canadian = trim(a.row.source) == callbook::k_source_ised;
  if (!trustee.empty() && !canadian) {
    callbook::callbook_row t;
    if (reader.lookup(trustee, &t, nullptr) ==
            callbook::lookup_status::found &&
        type_letter(t) != 'D' && type_letter(t) != 'L' &&
        type_letter(t) != 'X') {
      a.trustee_name = join({text_of(t, col("first_name")),
                             text_of(t, col("middle")),
                             text_of(t, col("last_name")),
                             text_of(t, col("suffix"))},
                            " ");
    }
  }
  return a;
}

std::string answer_json(const call_answer& a) {
  json_writer w;
  if (a.kind == answer_kind::unavailable) {
    w.plain("status", "INVALID");
    w.plain("error", "the callbook is not available");
    w.close();
    return w.out;
  }
  if (a.kind == answer_kind::not_found) {
    w.plain("status", "INVALID");
    if (!a.replaced_by.empty()) w.text("replacedBy", a.replaced_by);
    if (!a.suggestions.empty()) w.list("suggestions", a.suggestions);
    write_prefix(a.prefix, &w);
    w.close();
    return w.out;
  }
  const callbook_row& r = a.row;
  auto t = [&r](int i) { return text_of(r, i); };
  if (a.kind != answer_kind::found) {
    // Only that the call is known, as the door tells it.
    w.plain("status", "INVALID");
    w.open("current");
    w.text("callsign", t(col("call")));
    w.plain("operClass", "");
    w.close();
    w.plain("listing",
            a.kind == answer_kind::deceased ? "deceased" : "withheld");
    if (!a.replaced_by.empty()) w.text("replacedBy", a.replaced_by);
    w.close();
    return w.out;
  }

  const std::string_view status = trim(t(col("status")));
  const std::string_view source = trim(r.source);
  const bool canadian = source == callbook::k_source_ised;
  // A replaced call is no license of its own, whatever its row says.
  const bool valid = type_letter(r) != 'X' &&
                     (status.empty() ||
                      callbook::same_ignoring_case(status, "Active"));
  w.plain("status", valid ? "VALID" : "INVALID");
  w.plain("type", type_words(t(col("type"))));
  w.open("current");
  w.text("callsign", t(col("call")));
  w.plain("operClass", canadian ? canadian_class(t(col("class")))
                                : class_words(t(col("class"))));
  w.close();
  w.open("previous");
  w.text("callsign", t(col("previous_call")));
  w.plain("operClass", class_words(t(col("previous_class"))));
  w.close();
  w.open("trustee");
  // Canada's list names a club's trustee, without a call, in the trustee
  // field; a callbook imported before that has the name in the club's
  // attention line.
  const std::string_view trustee = trim(t(col("trustee")));
  w.text("callsign", canadian ? std::string_view() : trustee);
  w.text("name", !a.trustee_name.empty() ? std::string_view(a.trustee_name)
                 : !canadian            ? std::string_view()
                 : !trustee.empty()     ? trustee
                 : type_letter(r) == 'C' ? t(col("attention"))
                                          : std::string_view());
  w.close();
  w.text("name", join({t(col("first_name")), t(col("middle")),
                       t(col("last_name")), t(col("suffix"))},
                      " "));
  w.open("address");
  std::string po_box;
  if (!trim(t(col("po_box"))).empty()) {
    po_box = "PO Box " + std::string(trim(t(col("po_box"))));
  }
  w.text("line1", join({t(col("street")), po_box}, ", "));
  const std::string city_state = join({t(col("city")), t(col("state"))}, ", ");
  w.text("line2", join({city_state, zip_text(t(col("zip")))}, " "));
  w.text("attn", t(col("attention")));
  w.close();
  w.open("location");
  w.plain("latitude", "");
  w.plain("longitude", "");
  w.text("gridsquare", t(col("grid")));
  w.close();
  w.open("otherInfo");
  w.plain("grantDate", us_date(t(col("granted"))));
  w.plain("effectiveDate", us_date(t(col("effective"))));
  w.plain("expiryDate", us_date(t(col("expires"))));
  w.text("frn", t(col("frn")));
  w.close();
  if (!status.empty()) w.text("licenseStatus", status);
  if (!a.replaced_by.empty()) w.text("replacedBy", a.replaced_by);
  if (!source.empty()) w.text("source", source);
  if (canadian) w.list("qualifications", qualification_words(t(col("class"))));
  write_prefix(a.prefix, &w);
  w.close();
  return w.out;
}

std::string pattern_json(std::string_view pattern,
                         const callbook::pattern_found& found) {
  json_writer w;
  // The router lets only letters, digits, '*' and '?' through.
  w.plain("pattern", callbook::normalize_pattern(pattern));
  w.number("count", found.count);
  w.boolean("complete", !found.cut);
  w.list("callsigns", found.calls);
  w.close();
  return w.out;
}

std::string error_json(std::string_view text) {
  json_writer w;
  w.plain("error", text);
  w.close();
  return w.out;
}

}  // namespace kelpo::http
