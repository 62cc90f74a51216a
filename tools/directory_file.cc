#include "tools/directory_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "common/file_output.h"
#include "tools/board_text.h"
#include "tools/directory_format.h"

namespace kelpo::tools {

namespace df = directory_format;

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_call_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/';
}

std::string strip(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (is_blank(s[b]) || s[b] == '\r')) ++b;
  while (e > b && (is_blank(s[e - 1]) || s[e - 1] == '\r')) --e;
  return std::string(s.substr(b, e - b));
}

std::string where(const std::string& name, int line) {
  return name + ":" + std::to_string(line) + ": ";
}

std::string padded_key(const std::string& key) {
  std::string k = key.substr(0, df::k_key_size);
  k.resize(df::k_key_size, '\0');
  return k;
}

void put_le32(std::string* out, size_t at, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i)
    (*out)[at + i] = static_cast<char>((u >> (8 * i)) & 0xff);
}

}  // namespace

bool parse_directory_list(std::string_view bytes, const std::string& name,
                          std::vector<directory_entry>* entries,
                          list_report* report) {
  entries->clear();
  std::map<std::string, int> seen;  // key -> line
  text_lines lines(bytes);
  std::string_view raw;
  bool ok = true;
  while (lines.next(&raw)) {
    int line = lines.number;
    std::string all = strip(raw);
    if (all.empty() || all[0] == '#') continue;
    size_t tab = raw.find('\t');
    if (tab == std::string_view::npos) {
      report->errors.push_back(where(name, line) +
                               "no tab between the call sign and the text");
      ok = false;
      continue;
    }
    std::string call = upper_case(strip(raw.substr(0, tab)));
    std::string text = strip(raw.substr(tab + 1));
    if (call.empty()) {
      report->errors.push_back(where(name, line) +
                               "no call sign before the tab");
      ok = false;
      continue;
    }
    auto bad = std::find_if(call.begin(), call.end(),
                            [](char c) { return !is_call_char(c); });
    if (bad != call.end()) {
      report->errors.push_back(where(name, line) + "call sign '" +
                               printable(call) +
                               "' holds a character other than a letter, a "
                               "digit or '/'");
      ok = false;
      continue;
    }
    if (text.find('\0') != std::string::npos) {
      report->errors.push_back(
          where(name, line) + "the text holds a zero byte, which would end it");
      ok = false;
      continue;
    }
    std::string key = call.substr(0, df::k_key_size);
    if (call.size() > df::k_key_size) {
      report->warnings.push_back(where(name, line) + "call sign " + call +
                                 " is cut to " + key +
                                 " (the door compares 6 characters)");
    }
    auto [it, inserted] = seen.emplace(key, line);
    if (!inserted) {
      report->warnings.push_back(
          where(name, line) + key + " was given on line " +
          std::to_string(it->second) + "; this line is skipped");
      continue;
    }
    if (text.size() > df::k_text_max) {
      report->warnings.push_back(
          where(name, line) + "text of " + std::to_string(text.size()) +
          " bytes is cut to " + std::to_string(df::k_text_max));
      text.resize(df::k_text_max);
    }
    if (text.empty()) {
      report->warnings.push_back(where(name, line) + key + " has no text");
    }
    if (static_cast<int64_t>(entries->size()) >= df::k_max_records) {
      report->errors.push_back(where(name, line) + "more than " +
                               std::to_string(df::k_max_records) + " entries");
      return false;
    }
    entries->push_back({key, text, line});
  }
  return ok;
}

std::string encode_directory_data(const std::vector<directory_entry>& entries) {
  std::string out(entries.size() * df::k_record_size, '\0');
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string& t = entries[i].text;
    size_t n = std::min(t.size(), df::k_text_max);
    std::memcpy(&out[i * df::k_record_size + df::k_text_offset], t.data(), n);
  }
  return out;
}

std::string encode_directory_index(
    const std::vector<directory_entry>& entries) {
  std::vector<std::pair<std::string, int32_t>> index;
  index.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    index.emplace_back(padded_key(entries[i].key), static_cast<int32_t>(i));
  }
  // std::string compares as unsigned bytes (char_traits<char>::lt), the same
  // order as memcmp and as the door's search.
  std::stable_sort(
      index.begin(), index.end(), [](const auto& a, const auto& b) {
        return std::memcmp(a.first.data(), b.first.data(), df::k_key_size) < 0;
      });
  std::string out(index.size() * df::k_entry_size, '\0');
  for (size_t i = 0; i < index.size(); ++i) {
    std::memcpy(&out[i * df::k_entry_size], index[i].first.data(),
                df::k_key_size);
    put_le32(&out, i * df::k_entry_size + df::k_record_number_offset,
             index[i].second);
  }
  return out;
}

bool write_directory(const std::string& dir,
                     const std::vector<directory_entry>& entries,
                     std::string* err) {
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *err = dir + " is not a folder";
    return false;
  }
  // The data first: an index that is replaced last never points past the
  // end of the data it is read with.
  return common::write_file_replacing(dir + "/" + df::k_data_name,
                              encode_directory_data(entries), err) &&
         common::write_file_replacing(dir + "/" + df::k_index_name,
                              encode_directory_index(entries), err);
}

directory_listing read_directory(std::string_view index,
                                 std::string_view data) {
  directory_listing out;
  std::string ndx = df::k_index_name, sys = df::k_data_name;
  if (index.size() % df::k_entry_size != 0) {
    out.problems.push_back(ndx + ": length " + std::to_string(index.size()) +
                           " is not a whole number of " +
                           std::to_string(df::k_entry_size) +
                           "-byte entries; the last " +
                           std::to_string(index.size() % df::k_entry_size) +
                           " bytes are never read");
  }
  if (data.size() % df::k_record_size != 0) {
    out.problems.push_back(sys + ": length " + std::to_string(data.size()) +
                           " is not a whole number of " +
                           std::to_string(df::k_record_size) +
                           "-byte records; the last " +
                           std::to_string(data.size() % df::k_record_size) +
                           " bytes are never read");
  }
  out.records = static_cast<int64_t>(data.size() / df::k_record_size);
  size_t count = index.size() / df::k_entry_size;
  std::string_view previous;
  for (size_t i = 0; i < count; ++i) {
    std::string_view raw = index.substr(i * df::k_entry_size, df::k_key_size);
    listed_entry e;
    size_t zero = raw.find('\0');
    e.key = std::string(raw.substr(0, zero));
    e.record = kelpo::index_entry_record(
        reinterpret_cast<const unsigned char*>(raw.data()));
    std::string label =
        ndx + ": entry " + std::to_string(i) + " (" + printable(e.key) + "): ";
    if (e.key.empty()) {
      out.problems.push_back(label + "the key is empty");
    } else if (zero != std::string_view::npos &&
               raw.find_first_not_of('\0', zero) != std::string_view::npos) {
      out.problems.push_back(label +
                             "bytes after the key's end are not zero, so the "
                             "door never finds it");
    } else if (upper_case(e.key) != e.key) {
      out.problems.push_back(label +
                             "the key has lower-case letters; the door looks "
                             "up upper-cased keys only");
    } else if (trim_blanks(e.key) != e.key) {
      out.problems.push_back(label +
                             "the key starts or ends with a blank; the door "
                             "trims its search key");
    }
    if (i > 0) {
      int cmp = std::memcmp(previous.data(), raw.data(), df::k_key_size);
      if (cmp > 0) {
        out.out_of_order = true;
        out.problems.push_back(label + "out of order after entry " +
                               std::to_string(i - 1) +
                               "; the door's search can miss keys");
      } else if (cmp == 0) {
        out.problems.push_back(label + "the same key as entry " +
                               std::to_string(i - 1));
      }
    }
    previous = raw;
    if (e.record < 0 || e.record >= out.records) {
      out.problems.push_back(label + "record " + std::to_string(e.record) +
                             " is not in " + sys + " (" +
                             std::to_string(out.records) +
                             " records); the door shows nothing for it");
    } else {
      const char* text;
      const size_t end = kelpo::directory_record_text(
          reinterpret_cast<const unsigned char*>(data.data()) +
              static_cast<size_t>(e.record) * df::k_record_size,
          &text);
      if (end == df::k_text_capacity) {
        out.problems.push_back(sys + ": record " + std::to_string(e.record) +
                               ": the text has no end mark within its " +
                               std::to_string(df::k_text_capacity) + " bytes");
      }
      e.text = std::string(text, end);
      e.has_text = true;
    }
    out.entries.push_back(std::move(e));
  }
  return out;
}

}  // namespace kelpo::tools
