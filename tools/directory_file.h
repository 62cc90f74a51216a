// Building and reading the local directory (formats in directory_format.h):
// a tab-separated list of call signs and texts becomes WP.SYS and a sorted
// WP_SYS.NDX; the reader lists both files back and names every fault.
#ifndef KELPO_TOOLS_DIRECTORY_FILE_H_
#define KELPO_TOOLS_DIRECTORY_FILE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelpo::tools {

struct directory_entry {
  std::string key;   // upper-cased, at most 6 characters
  std::string text;  // at most 161 bytes
  int line = 0;      // line of the list it came from
};

struct list_report {
  std::vector<std::string> errors;    // lines that cannot be used
  std::vector<std::string> warnings;  // lines used with a change, duplicates
};

// Parses the list: one "CALL<TAB>text" per line; blank lines and lines whose
// first non-blank character is '#' are skipped; CR LF and LF both end a
// line. Entries keep their order (their record numbers); a key seen before
// (after cutting at 6 characters) is reported and the first one kept.
// `name` labels the messages ("name:line: ..."). False when any line was in
// error.
bool parse_directory_list(std::string_view bytes, const std::string& name,
                          std::vector<directory_entry>* entries,
                          list_report* report);

// The bytes of WP.SYS (record n = entries[n]) and of the sorted WP_SYS.NDX.
std::string encode_directory_data(const std::vector<directory_entry>& entries);
std::string encode_directory_index(const std::vector<directory_entry>& entries);

// Writes both files into `dir`, each to a temporary file renamed over the
// old one when complete.
bool write_directory(const std::string& dir,
                     const std::vector<directory_entry>& entries,
                     std::string* err);

struct listed_entry {
  std::string key;  // the key bytes up to the first zero
  int32_t record = 0;
  std::string text;  // the record's text; empty when the record is missing
  bool has_text = false;
};

struct directory_listing {
  std::vector<listed_entry> entries;  // in index order
  int64_t records = 0;                // whole records in WP.SYS
  bool out_of_order = false;          // a key sorts before the one before it
  std::vector<std::string> problems;
};

// Reads the two files' bytes and checks them: index length, key order and
// padding, record numbers in range, texts ended within their record.
directory_listing read_directory(std::string_view index, std::string_view data);

}  // namespace kelpo::tools

#endif  // KELPO_TOOLS_DIRECTORY_FILE_H_
