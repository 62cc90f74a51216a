#include "config/configuration.h"

#include <cstring>

#include "config/text_helpers.h"
#include "driver/run_context.h"
#include "host/output.h"
#include "host/paths.h"

namespace kelpo {

text_file g_message_file;

namespace {

// The configuration file as found on disk, so that reopening it and finding
// the service beside it match no names again.
char g_config_host[k_host_path_capacity];

constexpr size_t k_config_piece = 80;
constexpr size_t k_select_piece = 255;

// Forms dir + separator + name into dst; false when it does not fit.
bool join_path(char* dst, const char* dir, bool separator, const char* name) {
  dst[0] = '\0';
  size_t need = strlen(dir) + (separator ? 1 : 0) + strlen(name);
  if (need >= k_path_capacity) return false;
  append_text(dst, k_path_capacity, dir);
  if (separator) append_text(dst, k_path_capacity, "/");
  append_text(dst, k_path_capacity, name);
  return true;
}

// Looks for `name` in the current folder, then along PATH: `found` gets the
// full path as built, g_config_host the file as found on disk.
bool find_configuration(const char* name, char* found) {
  char cwd[k_host_path_capacity];
  if (current_directory(cwd, sizeof cwd)) {
    // The root needs no separator of its own.
    if (join_path(found, cwd, strcmp(cwd, "/") != 0, name) &&
        find_regular_file(found, g_config_host, sizeof g_config_host)) {
      return true;
    }
  }
  const char* path = environment_value("PATH");
  if (!path) return false;
  char entry[k_host_path_capacity];
  while (*path) {
    size_t n = strcspn(path, ":");
    if (n > 0 && n < sizeof entry) {
      memcpy(entry, path, n);
      entry[n] = '\0';
      char last = entry[n - 1];
      bool separator = last != '/' && last != '\\';
      if (join_path(found, entry, separator, name) &&
          find_regular_file(found, g_config_host, sizeof g_config_host)) {
        return true;
      }
    }
    path += n;
    if (*path == ':') ++path;
  }
  return false;
}

[[noreturn]] void fail(const char* before, const char* path, const char* after) {
  output_text(before);
  output_text(path);
  output_text(after);
  exit_process(0);
}

}  // namespace

const char* config_host_path() { return g_config_host; }

bool read_significant_line(text_file* file, char* dst) {
  while (read_piece(file, dst, k_config_piece)) {
    clean_value(dst, k_config_piece + 1, dst);
    if (dst[0] != '\0') return true;
  }
  return false;
}

void load_configuration(const char* program_path) {
  run_context& run = g_run;
  config_name_from_program(run.config_path, k_path_capacity, program_path);
  char found[k_path_capacity];
  if (!find_configuration(run.config_path, found)) {
    fail("Configuration file ", run.config_path, " cannot be found.\n\n");
  }
  copy_text(run.config_path, k_path_capacity, found);

  static text_file file;
  if (!open_text(&file, g_config_host)) {
    // This one message is given twice.
    for (int i = 0; i < 2; ++i) {
      output_text("Configuration file ");
      output_text(run.config_path);
      output_text(" cannot be opened.\n\n");
    }
    exit_process(0);
  }
  char line[k_config_piece + 1] = {};
  if (read_significant_line(&file, line)) {
    run.service_interrupt = decimal_value16(line);
  }
  // Pieces are at most 80 characters, so they always fit these fields.
  char piece[k_config_piece + 1];
  char* fields[] = {run.system_file_path, run.directory_path, run.cdrom_path};
  for (char* field : fields) {
    if (read_significant_line(&file, piece)) {
      copy_text(field, k_path_capacity, piece);
    }
  }
  int16_t* flags[] = {&run.directory_enabled, &run.extended_report};
  for (int16_t* flag : flags) {
    *flag = 0;
    if (read_significant_line(&file, line)) {
      upper_case(line);
      *flag = strcmp(line, "YES") == 0 ? 1 : 0;
    }
  }
  read_significant_line(&file, line);  // the default message file, read later
  close_text(&file);
}

void select_message_file(char* dst) {
  static text_file file;
  if (!open_text(&file, g_config_host)) {
    fail("Cannot open ", g_run.config_path, "");
  }
  char piece[k_select_piece + 1];
  char fallback[k_select_piece + 1] = {};
  const char* chosen = nullptr;
  int count = 0;
  while (!chosen && read_piece(&file, piece, k_select_piece)) {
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
  copy_text(dst, k_select_piece + 1, chosen ? chosen : fallback);
  close_text(&file);
}

void open_message_file() {
  char path[k_select_piece + 1];
  select_message_file(path);
  clean_value(path, sizeof path, path);
  if (!open_text(&g_message_file, path)) fail("Cannot open ", path, "");
}

}  // namespace kelpo
