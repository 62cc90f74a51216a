// INF.SYS caller records as the tools write and check them. The layout is
// the door's (config/site_files.h): 360-byte records with the caller's name
// at offset 0, a signed message set byte at 93 and the $I text at 139.
// A name written here stops before offset 93, so that it can never run over
// the message set or the $I text of its own record.
#ifndef KELPO_TOOLS_CALLER_FILE_H_
#define KELPO_TOOLS_CALLER_FILE_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace kelpo::tools {

inline constexpr size_t k_caller_name_written_max =
    92;  // bytes 0..91, end mark at 92
inline constexpr size_t k_caller_name_read_max = 251;  // what the door keeps
inline constexpr size_t k_caller_text_I_max =
    12;  // bytes 139..150, end mark at 151

// One record. Texts longer than their field are cut; the caller is told
// through `name_cut` and `text_I_cut`. A message set outside -128..127 wraps
// to its low byte, as a signed byte holds it.
std::string encode_caller_record(std::string_view name, int message_set,
                                 std::string_view text_I,
                                 bool* name_cut = nullptr,
                                 bool* text_I_cut = nullptr);

struct caller_record {
  std::string name;    // as the door keeps it: at most 251 bytes
  std::string text_I;  // at most 12 bytes
  int message_set = 0;
  bool name_ended =
      true;  // the name's end mark lies within what the door keeps
  bool text_I_ended = true;  // the same for $I
};

// Reads one record of k_caller_record_size bytes.
caller_record decode_caller_record(std::string_view record);

}  // namespace kelpo::tools

#endif  // KELPO_TOOLS_CALLER_FILE_H_
