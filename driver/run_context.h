// The run's shared record: what the configuration file, the board's system
// file and the caller's record told this run, and the buffers shared with the
// resident lookup service. The entry routine owns them; the loaders fill them
// at start-up and the rest of the turn only reads them.
#ifndef KELPO_DRIVER_RUN_CONTEXT_H_
#define KELPO_DRIVER_RUN_CONTEXT_H_

#include <cstddef>
#include <cstdint>

namespace kelpo {

inline constexpr size_t k_path_capacity = 260;     // 259 characters
inline constexpr size_t k_site_text_capacity = 81;  // 80 characters
inline constexpr size_t k_text_I_capacity = 13;     // 12 characters
inline constexpr size_t k_text_U_capacity = 252;    // 251 characters
inline constexpr size_t k_reply_capacity = 512;     // 511 characters
inline constexpr size_t k_command_capacity = 82;    // 81 characters
inline constexpr size_t k_reply_record_size = 200;
// The service may be sent a longer key than the searches use; the country
// search looks at its first five characters and the directory at six.
inline constexpr size_t k_lookup_key_capacity = 256;  // 255 characters

struct run_context {
  int16_t service_interrupt = 0;
  char system_file_path[k_path_capacity] = {};
  char caller_file_dir[k_path_capacity] = {};
  char cdrom_path[k_path_capacity] = {};
  char directory_path[k_path_capacity] = {};
  char config_path[k_path_capacity] = {};
  int16_t directory_enabled = 0;
  int16_t extended_report = 0;
  char text_c[k_site_text_capacity] = {};
  char text_V[k_site_text_capacity] = {};
  char text_O[k_site_text_capacity] = {};
  char text_I[k_text_I_capacity] = {};
  char text_U[k_text_U_capacity] = {};
  int8_t message_set = 0;
};

// The one run context of the process.
extern run_context g_run;
// The key handed to the service and to the country and directory searches.
extern char g_lookup_key[k_lookup_key_capacity];
// The area that the service's answer is copied into.
extern unsigned char g_reply_record[k_reply_record_size];
extern char g_version_text[4];

}  // namespace kelpo

#endif  // KELPO_DRIVER_RUN_CONTEXT_H_
