#include "config/configuration.h"

#include <cstring>

#include "config/text_helpers.h"
#include "driver/run_context.h"
#include "host/output.h"
#include "host/paths.h"

namespace kelpo {

text_file g_message_file;

namespace {

// The configuration file as found on disk, so that finding the service
// beside it matches no names again. A file in the current folder is named
// by its name alone, so no folder is too long for it.
char g_config_host[k_host_path_capacity];
// The configuration file, open from load_configuration to the choice of the
// message file, so that the choice reads it again without reopening it.
text_file g_config_file;

constexpr size_t k_config_piece = 80;
constexpr size_t k_select_piece = 255;

enum class search { found, absent, unreadable };

// Opens `host` as the configuration file when it is a regular file;
// g_config_host gets it as found.
search try_configuration(const char* host) {
  copy_text(g_config_host, sizeof g_config_host, host);
  bool exists = false;
  if (open_host_text(&g_config_file, g_config_host, &exists))
    return search::found;
  return exists ? search::unreadable : search::absent;
}

// Looks for `name` in the current folder, then along PATH; `shown` gets the
// full path as built (cut at its capacity), as the messages show it.
search find_configuration(const char* name, char* shown, size_t cap) {
  search result = try_configuration(name);
  if (result != search::absent) {
    char cwd[k_host_path_capacity];
    // The root needs no separator of its own; a folder too deep for the
    // system to report leaves the name alone.
    bool known = current_directory(cwd, sizeof cwd);
    if (!known) cwd[0] = '\0';
    join_path(shown, cap, cwd, !known || strcmp(cwd, "/") == 0 ? "" : "/",
              name);
    return result;
  }
  const char* path = environment_value("PATH");
  if (!path) return search::absent;
  char entry[k_host_path_capacity];
  char built[k_host_path_capacity];
  while (*path) {
    size_t n = strcspn(path, ":");
    if (n > 0 && n < sizeof entry) {
      memcpy(entry, path, n);
      entry[n] = '\0';
      const char* separator = entry[n - 1] == '/' ? "" : "/";
      if (join_path(built, sizeof built, entry, separator, name,
                    sizeof built)) {
        result = try_configuration(built);
        if (result != search::absent) {
          copy_text(shown, cap, built);
          return result;
        }
      }
    }
    path += n;
    if (*path == ':') ++path;
  }
  return search::absent;
}

}  // namespace

const char* config_host_path() { return g_config_host; }

bool read_significant_line(text_file* file, char* dst, size_t cap) {
  if (cap == 0) return false;
  // A piece must fit the destination whole, so that cleaning sees it all.
  size_t piece = cap - 1 < k_config_piece ? cap - 1 : k_config_piece;
  while (read_piece(file, dst, piece)) {
    clean_value(dst, cap, dst);
    if (dst[0] != '\0') return true;
  }
  return false;
}

void load_configuration(const char* program_path) {
  run_context& run = g_run;
  close_text(&g_config_file);
  config_name_from_program(run.config_path, k_path_capacity, program_path);
  char found[k_path_capacity];
  switch (find_configuration(run.config_path, found, sizeof found)) {
    case search::absent:
      fail_file("Configuration file ", run.config_path,
                " cannot be found.\n\n");
    case search::unreadable:
      // This one message is given twice.
      fail_file("Configuration file ", found, " cannot be opened.\n\n", 2);
    case search::found:
      break;
  }
  copy_text(run.config_path, k_path_capacity, found);

  text_file* file = &g_config_file;
  char line[k_config_piece + 1] = {};
  if (read_significant_line(file, line, sizeof line)) {
    run.service_interrupt = decimal_value16(line);
  }
  // Pieces are at most 80 characters, so they always fit these fields.
  char* fields[] = {run.system_file_path, run.directory_path, run.cdrom_path};
  for (char* field : fields) {
    char piece[k_config_piece + 1];
    if (read_significant_line(file, piece, sizeof piece)) {
      copy_text(field, k_path_capacity, piece);
    }
  }
  int16_t* flags[] = {&run.directory_enabled, &run.extended_report};
  for (int16_t* flag : flags) {
    *flag = 0;
    if (read_significant_line(file, line, sizeof line)) {
      upper_case(line);
      *flag = strcmp(line, "YES") == 0 ? 1 : 0;
    }
  }
  read_significant_line(file, line,
                        sizeof line);  // the default message file, read later
}

void select_message_file(char* dst, size_t cap) {
  text_file* file = &g_config_file;
  if (file->fd >= 0) {
    rewind_text(file);
  } else if (!open_host_text(file, g_config_host)) {
    fail_file("Cannot open ", g_run.config_path, "");
  }
  char piece[k_select_piece + 1];
  char fallback[k_select_piece + 1] = {};
  const char* chosen = nullptr;
  int count = 0;
  while (!chosen && read_piece(file, piece, k_select_piece)) {
    const char* p = piece;
    while (is_white(static_cast<unsigned char>(*p))) ++p;
    if (*p == '\0' || *p == '#' || *p == ';') continue;
    ++count;
    if (count == 7) {
      copy_text(fallback, sizeof fallback, p);
      if (g_run.message_set == 0) chosen = fallback;
    } else if (count > 7 && g_run.message_set == count - 7) {
      memmove(piece, p, strlen(p) + 1);
      chosen = piece;
    }
  }
  // A set beyond the last line, a negative set or none at all: line 7, or
  // the empty path when the file has no seventh line.
  copy_text(dst, cap, chosen ? chosen : fallback);
  close_text(file);
}

void open_message_file() {
  char path[k_select_piece + 1];
  select_message_file(path, sizeof path);
  clean_value(path, sizeof path, path);
  if (!open_text(&g_message_file, path)) fail_file("Cannot open ", path, "");
}

}  // namespace kelpo
