#include "tools/country_lines.h"

#include <cstdio>
#include <cstring>

#include "lookup/country_ranges.h"
#include "lookup/range_line.h"

namespace kelpo::tools {

namespace {

bool good_end(const std::string& s) {
  if (s.empty() || s.size() > k_range_end_width) return false;
  for (unsigned char c : s) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

bool good_name(const std::string& s) {
  if (s.empty() || s.size() > k_country_name_length) return false;
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

// Whether the door's search, reading the line written for `r`, takes it for
// `key`: the range's columns judged by the door's rule (the name plays no
// part). An end longer than its columns is no line the door reads.
bool in_range(const country_range& r, const std::string& key) {
  if (r.low.size() > k_range_end_width || r.high.size() > k_range_end_width)
    return false;
  char line[kelpo::k_range_text_column + 1];
  std::memset(line, ' ', kelpo::k_range_text_column);
  line[kelpo::k_range_text_column] = '\0';
  r.low.copy(line, r.low.size());
  r.high.copy(line + kelpo::k_range_high_column, r.high.size());
  return kelpo::judge_range_line(line, kelpo::k_range_text_column,
                                 key.c_str()) == kelpo::range_verdict::holds;
}

}  // namespace

void widen_series(country_range* r) {
  while (r->low.size() > 1 && r->low.size() == r->high.size() &&
         r->low.back() == 'A' && r->high.back() == 'Z') {
    r->low.pop_back();
    r->high.pop_back();
  }
}

bool parse_range_list(std::string_view bytes, const std::string& name,
                      bool series, std::vector<country_range>* ranges,
                      std::vector<std::string>* errors) {
  bool ok = true;
  text_lines lines(bytes);
  std::string_view raw;
  while (lines.next(&raw)) {
    std::string text(raw);
    int line = lines.number;
    if (!text.empty() && text.back() == '\r') text.pop_back();
    std::string where = name + ":" + std::to_string(line);
    if (trim_blanks(text).empty() || text[0] == '#') continue;
    size_t t1 = text.find('\t');
    size_t t2 = t1 == std::string::npos ? t1 : text.find('\t', t1 + 1);
    if (t2 == std::string::npos) {
      errors->push_back(where + ": want low<TAB>high<TAB>name");
      ok = false;
      continue;
    }
    country_range r{text.substr(0, t1), text.substr(t1 + 1, t2 - t1 - 1),
                    text.substr(t2 + 1), where};
    if (!good_end(r.low) || !good_end(r.high)) {
      errors->push_back(
          where + ": range ends must be 1 to 5 characters without blanks");
      ok = false;
    } else if (!good_name(r.name)) {
      errors->push_back(
          where +
          ": the name must be 1 to 50 characters without control bytes");
      ok = false;
    } else {
      if (series) widen_series(&r);
      ranges->push_back(std::move(r));
    }
  }
  return ok;
}

int find_range(const std::vector<country_range>& ranges, std::string_view key) {
  // The door's key is a zero-ended text: it stops at a zero byte.
  const std::string text(key.substr(0, key.find('\0')));
  for (size_t i = 0; i < ranges.size(); ++i) {
    if (in_range(ranges[i], text)) return static_cast<int>(i);
  }
  return -1;
}

bool format_countrys(const std::vector<country_range>& ranges, std::string* out,
                     std::vector<std::string>* errors) {
  bool ok = true;
  out->clear();
  for (size_t i = 0; i < ranges.size(); ++i) {
    const country_range& r = ranges[i];
    int first = find_range(ranges, r.low);
    if (first < 0) {
      errors->push_back(r.source + ": " + r.low + "-" + r.high +
                        " holds no key: its high end is below its low end");
      ok = false;
    } else if (first != static_cast<int>(i) && ranges[first].name != r.name) {
      errors->push_back(r.source + ": " + r.low + "-" + r.high + " " + r.name +
                        " is never reached: " + ranges[first].source + " (" +
                        ranges[first].name + ") takes " + r.low + " first");
      ok = false;
    }
    char line[80];
    std::snprintf(line, sizeof line, "%-5s %-5s %s\n", r.low.c_str(),
                  r.high.c_str(), r.name.c_str());
    *out += line;
  }
  return ok;
}

countrys_scan scan_countrys(const std::vector<text_piece>& pieces) {
  countrys_scan out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    // The line as the door's search sees it: cut at its newline, and at a
    // zero byte, since the piece's text stops there.
    std::string line = cut_at_newline(pieces[i].text);
    if (kelpo::range_line_ends_search(line.c_str(), line.size())) {
      out.stop_line = pieces[i].line;
      out.unread_pieces = static_cast<int>(pieces.size() - i - 1);
      break;
    }
    std::string where = "line " + std::to_string(pieces[i].line);
    if (pieces[i].had_zero)
      out.notes.push_back(where + ": a zero byte cuts the line short");
    const kelpo::range_end low = kelpo::range_end_at(line.c_str(), 0);
    const kelpo::range_end high =
        kelpo::range_end_at(line.c_str(), kelpo::k_range_high_column);
    country_range r{std::string(low.at, low.n), std::string(high.at, high.n),
                    line.substr(kelpo::k_range_text_column,
                                k_country_name_length),
                    where};
    if (line.size() - kelpo::k_range_text_column > k_country_name_length) {
      out.notes.push_back(where + ": the name is cut at " +
                          std::to_string(k_country_name_length) +
                          " characters");
    }
    out.ranges.push_back(std::move(r));
    out.lines.push_back(std::move(line));
  }
  return out;
}

int find_scanned_range(const countrys_scan& scan, const std::string& key) {
  for (size_t i = 0; i < scan.lines.size(); ++i) {
    const std::string& line = scan.lines[i];
    switch (kelpo::judge_range_line(line.c_str(), line.size(), key.c_str())) {
      case kelpo::range_verdict::holds:
        return static_cast<int>(i);
      case kelpo::range_verdict::ends_search:
        return -1;
      case kelpo::range_verdict::outside:
        break;
    }
  }
  return -1;
}

}  // namespace kelpo::tools
