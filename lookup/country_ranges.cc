#include "lookup/country_ranges.h"

#include <cstring>

#include "config/text_helpers.h"
#include "driver/run_context.h"
#include "host/output.h"
#include "host/text_file.h"

namespace kelpo {

namespace {

// Columns `from` to `from` + 4 of `line`, trimmed.
void range_end(char* dst, const char* line, size_t from) {
  memcpy(dst, line + from, 5);
  dst[5] = '\0';
  trim_blanks(dst);
}

}  // namespace

bool find_country(const char* key, char* dst, size_t cap) {
  char path[k_path_capacity + sizeof k_country_file_name];
  static text_file file;
  if (!join_path(path, sizeof path, g_run.cdrom_path, "",
                 k_country_file_name) ||
      !open_text(&file, path)) {
    fail_file("Error opening file ", path, "\n");
  }
  char line[k_country_piece + 1];
  bool found = false;
  while (!found && read_piece(&file, line, k_country_piece)) {
    cut_at_newlines(line);
    size_t len = strlen(line);
    if (len < 12 || line[5] != ' ' || line[11] != ' ') break;
    char low[6], high[6];
    range_end(low, line, 0);
    if (compare_prefix(low, key, strlen(low)) > 0) continue;
    range_end(high, line, 6);
    if (compare_prefix(high, key, strlen(high)) < 0) continue;
    append_bytes(dst, cap, line + 12, strnlen(line + 12, k_country_name_length));
    found = true;
  }
  close_text(&file);
  return found;
}

}  // namespace kelpo
