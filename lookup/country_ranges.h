// The country ranges file `countrys` in the callbook folder: lines of a low
// and a high prefix in fixed columns and a country name; the first line
// whose range holds the key names its country.
//
//   columns 0-4   low end, blank-padded      column 5    a blank
//   columns 6-10  high end, blank-padded     column 11   a blank
//   column 12-    the name; 50 characters are used
//
// The first line without blanks in columns 5 and 11 ends the search.
#ifndef KELPO_LOOKUP_COUNTRY_RANGES_H_
#define KELPO_LOOKUP_COUNTRY_RANGES_H_

#include <cstddef>

#include "config/run_context.h"

namespace kelpo {

inline constexpr char k_country_file_name[] = "countrys";
inline constexpr size_t k_country_piece = 79;
inline constexpr size_t k_country_name_length = 50;

// Appends the country name for `key` to `dst` (capacity `cap`) and returns
// true, or appends nothing and returns false. When the file cannot be
// opened, false with *err (when given) naming it.
bool find_country(const char* key, char* dst, size_t cap,
                  file_error* err = nullptr);

struct text_file;

// The search of a range file (countrys, zones: the columns above) open as
// `file`, from where it stands: the first line whose range holds `key`
// gives its text from column 12, at most `max_text` characters, appended
// to `dst` (capacity `cap`); *ended (when given) tells whether that line
// ended in its newline rather than at the file's end. False when no line
// holds the key. The file is left open.
bool search_range_file(text_file* file, const char* key, char* dst,
                       size_t cap, size_t max_text, bool* ended);

}  // namespace kelpo

#endif  // KELPO_LOOKUP_COUNTRY_RANGES_H_
