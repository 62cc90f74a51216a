#include "callbook/tsv_import.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

#include "callbook/columns.h"
#include "callbook/cp437.h"
#include "callbook/uls_parser.h"
#include "callbook/input_source.h"
#include "callbook/record.h"
#include "callbook/row_store.h"
#include "callbook/schema.h"
#include "callbook/sources.h"
#include "callbook/text_lines.h"
#include "callbook/writer.h"

namespace kelpo::callbook {
namespace {

constexpr int c_call = column_index("call");
constexpr int c_granted = column_index("granted");
constexpr int c_effective = column_index("effective");
static_assert(c_call == 0 && c_granted > 0 && c_effective > 0);

// A call sign longer than the longest key the service accepts can never be
// looked up.
constexpr size_t k_longest_call = 255;

// Maps the header's fields to columns: *where[i] is the column of field i.
bool read_header(std::string_view line, const std::string& input,
                 std::vector<int>* where, std::string* err) {
  std::vector<std::string> unknown;
  bool used[k_column_count] = {};
  size_t b = 0;
  int field = 0;
  for (;;) {
    size_t tab = line.find('\t', b);
    std::string_view name = trim_blanks(
        line.substr(b, tab == std::string_view::npos ? line.npos : tab - b));
    ++field;
    if (name.empty()) {
      *err = input + ":1: field " + std::to_string(field) +
             " of the header names no column";
      return false;
    }
    int col = -1;
    for (int i = 0; i < k_column_count; ++i) {
      if (same_ignoring_case(name, k_columns[i].name)) col = i;
    }
    if (col < 0) {
      unknown.emplace_back(name);
    } else if (used[col]) {
      *err = input + ":1: column " + k_columns[col].name +
             " named twice in the header";
      return false;
    } else {
      used[col] = true;
    }
    where->push_back(col);
    if (tab == std::string_view::npos) break;
    b = tab + 1;
  }
  if (!unknown.empty()) {
    std::string names;
    for (const std::string& n : unknown) {
      std::string shown;
      // The name as it is in the header, with its odd bytes made visible.
      for (char c : n) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F) {
          shown.push_back(c);
        } else {
          char hex[8];
          std::snprintf(hex, sizeof(hex), "\\x%02X", u);
          shown += hex;
        }
      }
      names += names.empty() ? "" : ", ";
      names += "\"" + shown + "\"";
    }
    std::string known;
    for (const column& c : k_columns) {
      known += known.empty() ? "" : " ";
      known += c.name;
    }
    *err = input + ":1: unknown column" + (unknown.size() > 1 ? "s " : " ") +
           names + " in the header (the columns are: " + known + ")";
    return false;
  }
  if (!used[c_call]) {
    *err = input + ":1: the header has no column call";
    return false;
  }
  return true;
}

// A cell written yyyymmdd as that number; 0 unless it is a real date, so
// that a stray number never becomes the date of the data.
uint32_t date_value(std::string_view text) {
  if (text.size() != 8) return 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
  }
  // The license files' date reader holds the calendar rules.
  std::string us = std::string(text.substr(4, 2)) + "/" +
                   std::string(text.substr(6, 2)) + "/" +
                   std::string(text.substr(0, 4));
  return parse_uls_date(us);
}

}  // namespace

namespace {

bool import_tsv_file(const std::string& input, const std::string& output,
                     progress_meter* progress, tsv_import_summary* summary,
                     std::string* err) {
  const auto start = std::chrono::steady_clock::now();
  callbook_writer writer;
  if (!writer.create(output, err)) return false;
  writer.set_source(k_source_tsv);
  writer.set_allow_shrink(true);
  mapped_file file;
  if (!file.open(input, err)) return false;
  std::string_view data = file.data();
  if (data.substr(0, 3) == "\xEF\xBB\xBF") data.remove_prefix(3);

  size_t pos = 0;
  std::string_view line;
  long number = 1;
  if (!take_line(data, &pos, &line)) {
    *err = input + ": empty; a header line naming the columns is needed";
    return false;
  }
  std::vector<int> where;
  if (!read_header(line, input, &where, err)) return false;

  progress->begin("reading " + input, data.size(), 0.3);
  row_store rows;
  std::string cells[k_column_count];
  const uint32_t today = [] {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    return static_cast<uint32_t>((tm.tm_year + 1900) * 10000 +
                                 (tm.tm_mon + 1) * 100 + tm.tm_mday);
  }();
  uint32_t newest = 0;
  while (take_line(data, &pos, &line)) {
    ++number;
    progress->update(pos, rows.size());
    if (trim_blanks(line).empty()) continue;
    for (std::string& c : cells) c.clear();
    size_t b = 0;
    size_t field = 0;
    bool too_many = false;
    size_t too_long = 0;  // the length of a field past the bound
    for (;;) {
      size_t tab = line.find('\t', b);
      std::string_view text = trim_blanks(
          line.substr(b, tab == std::string_view::npos ? line.npos : tab - b));
      if (field >= where.size()) {
        too_many = true;
        break;
      }
      // Measured before the conversion too, which a field of any length
      // would cost in memory; a letter spelled in two (Œ as OE) can make a
      // field longer.
      if (text.size() > k_longest_tsv_field) {
        too_long = text.size();
        break;
      }
      std::string& cell = cells[where[field]];
      append_cp437_trimmed(text, &cell);
      if (cell.size() > k_longest_tsv_field) {
        too_long = cell.size();
        break;
      }
      ++field;
      if (tab == std::string_view::npos) break;
      b = tab + 1;
    }
    if (too_many) {
      summary->problems.add(number, "more fields than the header names");
      continue;
    }
    if (too_long > 0) {
      const int col = where[field];
      summary->problems.add(
          number, "field " + std::to_string(field + 1) +
                      (col >= 0 ? std::string(" (") + k_columns[col].name + ")"
                                : std::string()) +
                      " is " + std::to_string(too_long) +
                      " bytes long; a callbook text holds at most " +
                      std::to_string(k_longest_tsv_field));
      continue;
    }
    std::string& call = cells[c_call];
    if (call.empty()) {
      summary->problems.add(number, "no call sign");
      continue;
    }
    bool printable = call.size() <= k_longest_call;
    for (char& c : call) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      unsigned char u = static_cast<unsigned char>(c);
      if (u <= 0x20 || u >= 0x7F) printable = false;
    }
    if (!printable) {
      summary->problems.add(
          number, "call sign is not one word of printable ASCII (at most " +
                      std::to_string(k_longest_call) + " characters)");
      continue;
    }
    for (int col : {c_granted, c_effective}) {
      uint32_t d = date_value(cells[col]);
      if (d <= today && d > newest) newest = d;
    }
    rows.add(cells);
  }
  progress->end();
  if (rows.size() == 0) {
    *err = input + ": no usable rows";
    return false;
  }

  // Of a run of equal calls, the last line of the file is kept.
  if (!rows.write(&writer, progress, &summary->rows, &summary->duplicates,
                  [](const row_texts&) {}, err)) {
    return false;
  }
  if (!writer.keep_other_sources(&summary->kept, err)) return false;

  if (newest == 0) {
    // No dates in the rows: the file's own date.
    struct stat st;
    if (stat(input.c_str(), &st) == 0) {
      std::tm tm{};
      gmtime_r(&st.st_mtime, &tm);
      newest = static_cast<uint32_t>((tm.tm_year + 1900) * 10000 +
                                     (tm.tm_mon + 1) * 100 + tm.tm_mday);
    }
  }
  summary->data_date = std::to_string(newest);
  if (!write_source_meta(&writer, "tab-separated file: " + input,
                         summary->data_date, err) ||
      !writer.finish(err)) {
    return false;
  }
  summary->seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  return true;
}

}  // namespace

bool import_tsv(const std::string& input, const std::string& output,
                progress_meter* progress, tsv_import_summary* summary,
                std::string* err) {
  try {
    return import_tsv_file(input, output, progress, summary, err);
  } catch (const std::bad_alloc&) {
    // The writer has removed its new file on the way out.
    *err = input + ": out of memory while importing";
    return false;
  }
}

}  // namespace kelpo::callbook
