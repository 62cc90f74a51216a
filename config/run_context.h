// The run's record of what the board told it: the configuration file, the
// board's system file and the caller's record, each as its reader returned
// it. The door's driver owns the one record of the process and fills it at
// start-up from the readers below; the rest of the turn only reads it.
#ifndef KELPO_CONFIG_RUN_CONTEXT_H_
#define KELPO_CONFIG_RUN_CONTEXT_H_

#include <cstddef>
#include <cstdint>

#include "host/paths.h"

namespace kelpo {

inline constexpr size_t k_path_capacity = 260;     // 259 characters
inline constexpr size_t k_site_text_capacity = 81;  // 80 characters
inline constexpr size_t k_text_I_capacity = 13;     // 12 characters
inline constexpr size_t k_text_U_capacity = 252;    // 251 characters
inline constexpr size_t k_reply_capacity = 512;     // 511 characters
inline constexpr size_t k_command_capacity = 82;    // 81 characters
inline constexpr size_t k_locator_capacity = 7;     // 6 characters

// Which of the board's files a reader failed on, and why. Every reader of
// a board file reports its failure this way; what the caller is told (and
// whether the run ends) is the driver's choice.
enum class board_file {
  configuration,
  system_file,
  caller_file,
  message_file,
  countrys,
  directory_index,
  directory_data,
  white_pages,
};
enum class file_failure {
  not_found,    // no file of that name
  cannot_open,  // there, but not a regular file that can be read
};
struct file_error {
  // Only the path's end mark is set: a turn holds a few of these on its
  // stack, and zeroing 4 KB each would touch a page of it for nothing.
  file_error() { path[0] = '\0'; }
  bool failed = false;  // set by file_failed; nothing else is meaningful until
  board_file file = board_file::configuration;
  file_failure why = file_failure::cannot_open;
  // The path as the door built it, as messages show it (cut to fit).
  char path[k_host_path_capacity];
};
// Fills *err (when given; failed becomes true) and returns false, for a
// reader's `return`.
bool file_failed(file_error* err, board_file file, file_failure why,
                 const char* path);

// The configuration file's settings, its first six significant lines.
struct configuration {
  int16_t service_interrupt = 0;
  char system_file_path[k_path_capacity] = {};
  char directory_path[k_path_capacity] = {};
  char cdrom_path[k_path_capacity] = {};
  // The file's path as found along PATH, as messages show it.
  char config_path[k_path_capacity] = {};
  // The same as found on disk (names matched ignoring case), so that
  // finding the service beside it matches no names again. A file in the
  // current folder is named by its name alone, so no folder is too long.
  char config_host[k_host_path_capacity] = {};
  int16_t directory_enabled = 0;
  int16_t extended_report = 0;
};

// The system file's texts.
struct system_texts {
  // A file of "key = value" lines (the packet mailbox's): read by key, its
  // caller file is inf.sys, and the door's output doubles every '$'.
  bool keyed = false;
  char text_O[k_site_text_capacity] = {};
  char text_c[k_site_text_capacity] = {};
  char text_V[k_site_text_capacity] = {};
  char caller_file_dir[k_path_capacity] = {};
  // The board's Maidenhead locator, upper-cased; empty when the file names
  // none (or none that is valid).
  char locator[k_locator_capacity] = {};
};

// The caller's record.
struct caller_texts {
  bool found = false;  // a whole record was read
  char text_I[k_text_I_capacity] = {};
  char text_U[k_text_U_capacity] = {};
  int8_t message_set = 0;
};

struct run_context {
  configuration config;
  system_texts system;
  caller_texts caller;
};

// The one run context of the process.
extern run_context g_run;

}  // namespace kelpo

#endif  // KELPO_CONFIG_RUN_CONTEXT_H_
