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
//
// A packet mailbox keeps white pages of its own instead, wp/wp.sys with no
// index: fixed records, each keyed by the call sign inside it.
//
//   wp.sys      202-byte records (the mailbox built for 64 bits) or 194-byte
//               ones (32 bits): call sign at 0 (6 characters and a zero
//               byte), the first home mailbox address at 40 or 32: 41
//               bytes, the home mailbox's call, a zero byte, then its
//               route ("Q0BBS", "#BRF.QQ.NA") and a zero byte
#ifndef KELPO_LOOKUP_DIRECTORY_H_
#define KELPO_LOOKUP_DIRECTORY_H_

#include <cstddef>
#include <cstdint>

#include "config/run_context.h"

namespace kelpo {

inline constexpr char k_directory_index_name[] = "WP_SYS.NDX";
inline constexpr char k_directory_data_name[] = "WP.SYS";
inline constexpr size_t k_index_entry_size = 10;
inline constexpr size_t k_index_key_size = 6;
inline constexpr size_t k_directory_record_size = 194;
inline constexpr size_t k_directory_text_offset = 32;

// The record number of the index entry at `entry` (k_index_entry_size
// bytes): signed, little-endian, after the key.
inline int32_t index_entry_record(const unsigned char* entry) {
  const unsigned char* p = entry + k_index_key_size;
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) |
                              static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 |
                              static_cast<uint32_t>(p[3]) << 24);
}
// The text of a whole WP.SYS record (k_directory_record_size bytes at
// `record`) as the door takes it: from k_directory_text_offset to its
// first zero byte, or to the record's end when it has none. Its length;
// *text points at it.
inline size_t directory_record_text(const unsigned char* record,
                                    const char** text) {
  *text = reinterpret_cast<const char*>(record + k_directory_text_offset);
  size_t n = 0;
  while (n < k_directory_record_size - k_directory_text_offset &&
         (*text)[n] != '\0') {
    ++n;
  }
  return n;
}

// The white pages as the mailbox names them, in lower case: the name the
// door opens, and names when it cannot (WP.SYS on disk opens too, matched
// ignoring case).
inline constexpr char k_white_pages_name[] = "wp.sys";
inline constexpr size_t k_white_pages_record_64 = 202;
inline constexpr size_t k_white_pages_home_64 = 40;
inline constexpr size_t k_white_pages_record_32 = 194;
inline constexpr size_t k_white_pages_home_32 = 32;
inline constexpr size_t k_white_pages_call_size = 7;
inline constexpr size_t k_white_pages_home_size = 41;
// The white pages' first bytes that tell their record size: a whole number
// of records of either size.
inline constexpr size_t k_white_pages_head_size =
    k_white_pages_record_64 * k_white_pages_record_32 / 2;

// The scan of the white pages reads at most this many bytes: a mailbox's
// hold thousands of records (a few hundred KB). Records past it, of a file
// damaged or grown without end, are not looked at, so that a turn is never
// spent reading gigabytes: a key found only there gets no note.
inline constexpr int64_t k_white_pages_scan_limit = int64_t{32} << 20;

// The mailbox's white pages in `dir`, opened, with their length in
// `length`: when `dir` has no WP_SYS.NDX and its wp.sys (names matched
// ignoring case, so WP.SYS too) is a regular file. -1 otherwise, with
// *has_index (when given) telling whether the index is there.
int open_white_pages(const char* dir, int64_t* length,
                     bool* has_index = nullptr);
// The white pages' record size (202 or 194) told by the file's size and the
// call signs at the starts of its records (`head`, its first bytes); 202,
// the common build, when neither tells.
size_t white_pages_record_size(const unsigned char* head, size_t n,
                               int64_t file_size);
// Writes the first home mailbox address of a whole white pages record of
// `size` (202 or 194) bytes to `dst` (capacity `cap`), the call and the
// route joined with '.'; false when it is empty.
bool white_pages_record_home(const unsigned char* record, size_t size,
                             char* dst, size_t cap);
// Writes the first home mailbox address of the record whose call sign is
// `key` (ignoring case and blanks around it) to `dst` (capacity `cap`), the
// call and the route joined with '.' ("Q0BBS.#BRF.QQ.NA");
// false when no whole record holds the key or its address is empty. Reads
// only whole records within the file's `length` and the first
// k_white_pages_scan_limit bytes.
bool find_white_pages_home(int fd, int64_t length, const char* key, char* dst,
                           size_t cap);
// Appends label 27 and the home mailbox address of `key` from the white
// pages open as `fd`, `length` bytes long, to `reply`; nothing when the key
// is not there.
void append_white_pages_text(char* reply, size_t cap, int fd, int64_t length,
                             const char* key);

// The record number for `key` (its first 6 characters, trimmed), or -1.
// -1 with *err (when given) naming the index when it cannot be opened.
int32_t find_directory_record(const char* dir, const char* key,
                              file_error* err = nullptr);
// Appends label 27 and the text of record n to `reply` (capacity `cap`);
// nothing when the record is not in the file. False with *err (when given)
// naming the data file when it cannot be opened.
bool append_directory_text(char* reply, size_t cap, const char* dir, int32_t n,
                           file_error* err = nullptr);

}  // namespace kelpo

#endif  // KELPO_LOOKUP_DIRECTORY_H_
