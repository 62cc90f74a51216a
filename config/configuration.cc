/*
 * Finds the configuration file, reads its settings, and later picks a message file from the same
 * file's further lines. read_configuration runs first: on success it leaves the file open and its
 * disk path in config_host. choose_message_file then rewinds that open file, or reopens it from
 * config_host when it is closed, and counts lines again from the top. It closes the file after
 * choosing, so a second choice goes through the reopening.
 */
#include "config/configuration.h"

#include <cstring>

#include "config/text_helpers.h"
#include "host/paths.h"

namespace kelpo {

namespace {

constexpr size_t k_config_piece = k_setting_piece;
// The two sizes make lines count differently: a 100-character line of digits is two lines to the
// settings (80 and 20) but one line when message files are counted.
constexpr size_t k_select_piece = k_message_line_piece;

// Only absent lets the search go on; an unreadable file ends it, so a later file of that name is
// not used instead.
enum class search { found, absent, unreadable };

// Opens `host` as the configuration file when it is a regular file;
// `found` (capacity k_host_path_capacity) gets it as found.
search try_configuration(const char* host, text_file* file, char* found) {
  copy_text(found, k_host_path_capacity, host);
  bool exists = false;
  if (open_host_text(file, found, &exists)) return search::found;
  return exists ? search::unreadable : search::absent;
}

// Looks for `name` in the current folder, then along PATH; `shown` gets the
// full path as built (cut at its capacity), as the messages show it.
search find_configuration(const char* name, text_file* file, char* found,
                          char* shown, size_t cap) {
  search result = try_configuration(name, file, found);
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
    // An empty entry, as in "/a::/b", is skipped rather than taken as the current folder, and so
    // is one too long for `entry` with its end mark.
    if (n > 0 && n < sizeof entry) {
      memcpy(entry, path, n);
      entry[n] = '\0';
      const char* separator = entry[n - 1] == '/' ? "" : "/";
      if (join_path(built, sizeof built, entry, separator, name,
                    sizeof built)) {
        result = try_configuration(built, file, found);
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

bool read_significant_line(text_file* file, char* dst, size_t cap) {
  if (cap == 0) return false;
  // A piece must fit the destination whole, so that cleaning sees it all.
  size_t piece = cap - 1 < k_config_piece ? cap - 1 : k_config_piece;
  while (read_piece(file, dst, piece)) {
    if (significant_setting(dst, cap)) return true;
  }
  return false;
}

bool significant_setting(char* piece, size_t cap) {
  clean_value(piece, cap, piece);
  return piece[0] != '\0';
}

void take_setting(int n, char* line, configuration* out) {
  switch (n) {
    case 1:
      out->service_interrupt = decimal_value16(line);
      break;
    // Pieces are at most 80 characters, so they always fit these fields.
    case 2:
      copy_text(out->system_file_path, k_path_capacity, line);
      break;
    case 3:
      copy_text(out->directory_path, k_path_capacity, line);
      break;
    case 4:
      copy_text(out->cdrom_path, k_path_capacity, line);
      break;
    case 5:
    case 6:
      // Upper-casing in place makes "yes" and "Yes" match; the whole text must be equal, so "YESS"
      // gives 0.
      upper_case(line);
      (n == 5 ? out->directory_enabled : out->extended_report) =
          strcmp(line, "YES") == 0 ? 1 : 0;
      break;
    default:
      break;
  }
}

void read_settings(text_file* file, configuration* out) {
  out->directory_enabled = 0;
  out->extended_report = 0;
  char line[k_config_piece + 1];
  for (int n = 1;
       n <= k_setting_count && read_significant_line(file, line, sizeof line);
       ++n) {
    take_setting(n, line, out);
  }
}

bool next_listed_line(text_file* file, char* piece, const char** text,
                      piece_place* place) {
  for (;;) {
    bool read = place != nullptr
                    ? read_placed_piece(file, piece, k_select_piece, place)
                    : read_piece(file, piece, k_select_piece);
    if (!read) return false;
    const char* p = piece;
    while (is_white(static_cast<unsigned char>(*p))) ++p;
    if (*p == '\0' || *p == '#' || *p == ';') continue;
    *text = p;
    return true;
  }
}

bool read_configuration(const char* program_path, text_file* file,
                        configuration* out, file_error* err) {
  *out = configuration();
  close_text(file);
  config_name_from_program(out->config_path, k_path_capacity, program_path);
  char found[k_path_capacity];
  switch (find_configuration(out->config_path, file, out->config_host, found,
                             sizeof found)) {
    case search::absent:
      // The search writes each candidate it tries into config_host; clearing it leaves no path
      // there that did not open.
      out->config_host[0] = '\0';
      return file_failed(err, board_file::configuration,
                         file_failure::not_found, out->config_path);
    case search::unreadable:
      out->config_host[0] = '\0';
      return file_failed(err, board_file::configuration,
                         file_failure::cannot_open, found);
    case search::found:
      break;
  }
  // Until here config_path held the bare name searched for, which the not_found error reports.
  copy_text(out->config_path, k_path_capacity, found);

  read_settings(file, out);
  return true;
}

bool choose_message_file(text_file* file, const configuration& config,
                         int message_set, char* dst, size_t cap,
                         file_error* err) {
  if (file->fd >= 0) {
    rewind_text(file);
  } else {
    char host[k_host_path_capacity];
    // open_host_text writes the path back as found, and config is const, so it gets a copy.
    copy_text(host, sizeof host, config.config_host);
    if (!open_host_text(file, host)) {
      return file_failed(err, board_file::configuration,
                         file_failure::cannot_open, config.config_path);
    }
  }
  char piece[k_select_piece + 1];
  char fallback[k_select_piece + 1] = {};
  const char* chosen = nullptr;
  int count = 0;
  const char* p;
  // Testing `chosen` first stops the reading, so the piece it may point into is not overwritten.
  while (!chosen && next_listed_line(file, piece, &p)) {
    ++count;
    if (count == 7) {
      copy_text(fallback, sizeof fallback, p);
      if (message_set == 0) chosen = fallback;
    } else if (count > 7 && message_set == count - 7) {
      // Both texts lie in `piece` and overlap, which memcpy does not allow.
      memmove(piece, p, strlen(p) + 1);
      chosen = piece;
    }
  }
  copy_text(dst, cap, chosen ? chosen : fallback);
  close_text(file);
  return true;
}

bool open_message_file(text_file* config_file, const configuration& config,
                       int message_set, text_file* message_file,
                       file_error* err) {
  char path[k_select_piece + 1];
  if (!choose_message_file(config_file, config, message_set, path,
                           sizeof path, err)) {
    return false;
  }
  // The chosen line still carries its comment and newline, so it is cleaned before the open and
  // the error text use it.
  clean_value(path, sizeof path, path);
  if (!open_text(message_file, path)) {
    return file_failed(err, board_file::message_file,
                       file_failure::cannot_open, path);
  }
  return true;
}

}  // namespace kelpo
