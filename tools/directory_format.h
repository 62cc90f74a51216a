// The local directory's two files, as kelpo-directory writes them and the
// door reads them. Both are binary; integers are little-endian.
//
//   WP_SYS.NDX   the index: entries of 10 bytes, sorted by their 6 key bytes
//                in ascending unsigned byte order (as memcmp compares them),
//                no two keys equal; the entry count is the length / 10.
//                  offset 0  6 bytes  key: the call sign upper-cased, cut at
//                                     6 characters, zero-padded (so a call
//                                     of fewer than 6 characters is followed
//                                     by a zero byte, as the search key is)
//                  offset 6  4 bytes  signed record number in WP.SYS
//
//   WP.SYS       the data: records of 194 bytes, numbered from 0, record n
//                at byte n * 194.
//                  offset 0   32 bytes   not used: zero
//                  offset 32  162 bytes  the text, at most 161 bytes, ended by
//                                        a zero byte; the rest zero
//
// A reader must not trust either file: a length that is not a whole number
// of entries, keys out of order, record numbers outside WP.SYS and texts
// without their end mark all occur in damaged or hand-made files.
#ifndef KELPO_TOOLS_DIRECTORY_FORMAT_H_
#define KELPO_TOOLS_DIRECTORY_FORMAT_H_

#include <cstddef>
#include <cstdint>

#include "lookup/directory.h"

namespace kelpo::directory_format {

// The door's own names and sizes (lookup/directory.h), by the names the
// writer and its checks use.
inline constexpr auto& k_index_name = k_directory_index_name;
inline constexpr auto& k_data_name = k_directory_data_name;

inline constexpr size_t k_entry_size = k_index_entry_size;
inline constexpr size_t k_key_size = k_index_key_size;
inline constexpr size_t k_record_number_offset = k_index_key_size;

inline constexpr size_t k_record_size = k_directory_record_size;
inline constexpr size_t k_unused_size = k_directory_text_offset;
inline constexpr size_t k_text_offset = k_directory_text_offset;
inline constexpr size_t k_text_capacity = k_record_size - k_text_offset;  // 162
inline constexpr size_t k_text_max = k_text_capacity - 1;                 // 161

// The door seeks to record n * 194 with a signed 32-bit record number; keep
// every offset within that range.
inline constexpr int64_t k_max_records = INT32_MAX / k_record_size;

static_assert(k_text_offset == k_unused_size);
static_assert(k_text_capacity == 162);

}  // namespace kelpo::directory_format

#endif  // KELPO_TOOLS_DIRECTORY_FORMAT_H_
