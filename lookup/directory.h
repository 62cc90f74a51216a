// The local directory: a sorted index WP_SYS.NDX mapping call signs to
// records of WP.SYS, each holding a text about the call. Both files are
// binary, little-endian.
//
//   WP_SYS.NDX  10-byte entries in ascending byte order of their keys:
//               6 bytes key (the call sign, a zero byte after a shorter one),
//               4 bytes signed record number in WP.SYS
//   WP.SYS      194-byte records numbered from 0: 32 bytes not used, then
//               the text, ended by a zero byte at the record's end at the
//               latest
#ifndef KELPO_LOOKUP_DIRECTORY_H_
#define KELPO_LOOKUP_DIRECTORY_H_

#include <cstddef>
#include <cstdint>

namespace kelpo {

inline constexpr char k_directory_index_name[] = "WP_SYS.NDX";
inline constexpr char k_directory_data_name[] = "WP.SYS";
inline constexpr size_t k_index_entry_size = 10;
inline constexpr size_t k_index_key_size = 6;
inline constexpr size_t k_directory_record_size = 194;
inline constexpr size_t k_directory_text_offset = 32;

// The record number for `key` (its first 6 characters, trimmed), or -1.
// Ends the process with its message and status 0 when the index cannot be
// opened.
int32_t find_directory_record(const char* dir, const char* key);
// Appends label 27 and the text of record n to `reply` (capacity `cap`);
// nothing when the record is not in the file. Ends the process with its
// message and status 0 when the data file cannot be opened.
void append_directory_text(char* reply, size_t cap, const char* dir, int32_t n);

}  // namespace kelpo

#endif  // KELPO_LOOKUP_DIRECTORY_H_
