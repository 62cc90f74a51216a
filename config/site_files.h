// The board's own files: the system file, whose counted lines give the
// substitution texts and the caller file's folder, and the caller file
// INF.SYS, whose fixed records give the caller's texts and message set.
#ifndef KELPO_CONFIG_SITE_FILES_H_
#define KELPO_CONFIG_SITE_FILES_H_

#include <cstddef>

namespace kelpo {

// INF.SYS record layout.
inline constexpr size_t k_caller_record_size = 360;
inline constexpr size_t k_caller_name_offset = 0;
inline constexpr size_t k_caller_message_set_offset = 93;
inline constexpr size_t k_caller_text_I_offset = 139;
inline constexpr char k_caller_file_name[] = "INF.SYS";

// Reads the system file named by the configuration. Ends the process with
// its message and status 0 when it cannot be opened.
void load_system_file();
// Reads record decimal_value(number_text) of the caller file; returns
// whether a whole record was read. A missing record (beyond the end, or a
// negative number) empties $I and $U and keeps the message set. Ends the
// process with its message and status 0 when the file cannot be opened.
bool load_caller_record(const char* number_text);

}  // namespace kelpo

#endif  // KELPO_CONFIG_SITE_FILES_H_
