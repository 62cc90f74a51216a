#include "lookup/directory.h"

#include <cstring>

#include "config/site_files.h"
#include "config/text_helpers.h"
#include "config/run_context.h"
#include "host/text_file.h"
#include "messages/message_file.h"

namespace kelpo {

namespace {

// Opens dir + "/" + name; -1 with *err naming it as `file` when it cannot
// be opened. `size` gets the file's length.
int open_or_fail(const char* dir, const char* name, board_file file,
                 file_error* err, int64_t* size = nullptr) {
  char path[k_path_capacity + 16];
  int fd = join_path(path, sizeof path, dir, "/", name)
               ? open_binary(path, size)
               : -1;
  if (fd < 0) file_failed(err, file, file_failure::cannot_open, path);
  return fd;
}

// Opens dir + "/" + name when it is a regular file; -1 otherwise.
int open_in(const char* dir, const char* name, int64_t* size = nullptr) {
  char path[k_path_capacity + 16];
  return join_path(path, sizeof path, dir, "/", name) ? open_binary(path, size)
                                                      : -1;
}

}  // namespace

int open_white_pages(const char* dir, int64_t* length, bool* has_index) {
  int index = open_in(dir, k_directory_index_name);
  if (has_index != nullptr) *has_index = index >= 0;
  if (index >= 0) {
    close_binary(index);
    return -1;
  }
  return open_in(dir, k_white_pages_name, length);
}

size_t white_pages_record_size(const unsigned char* head, size_t n,
                               int64_t file_size) {
  size_t size = record_size_by_shape(
      head, n, file_size, k_white_pages_record_64, k_white_pages_record_32);
  return size != 0 ? size : k_white_pages_record_64;
}

bool white_pages_record_home(const unsigned char* record, size_t size,
                             char* dst, size_t cap) {
  // The mailbox keeps the address as the home mailbox's call, a zero byte
  // and the route ("Q0BBS", "#BRF.QQ.NA"): joined with '.' again.
  const size_t home = size == k_white_pages_record_64 ? k_white_pages_home_64
                                                      : k_white_pages_home_32;
  const char* text = reinterpret_cast<const char*>(record + home);
  const size_t width = k_white_pages_home_size - 1;
  size_t n = strnlen(text, width);
  if (n == 0) return false;
  dst[0] = '\0';
  append_bytes(dst, cap, text, n);
  if (n + 1 < width && text[n + 1] != '\0') {
    append_text(dst, cap, ".");
    append_bytes(dst, cap, text + n + 1, strnlen(text + n + 1, width - n - 1));
  }
  mask_control_bytes(dst);
  return true;
}

bool find_white_pages_home(int fd, int64_t length, const char* key, char* dst,
                           size_t cap) {
  char search[k_white_pages_call_size + 2] = {};
  while (*key == ' ' || (*key >= '\t' && *key <= '\r')) ++key;
  size_t key_length = strnlen(key, sizeof search);
  if (key_length >= sizeof search) return false;  // longer than any call
  copy_text(search, sizeof search, key);
  trim_blanks(search);
  upper_case(search);
  key_length = strlen(search);
  if (key_length == 0 || key_length >= k_white_pages_call_size) return false;

  static unsigned char chunk[k_white_pages_head_size];
  if (length <= 0) return false;
  size_t head = length < static_cast<int64_t>(sizeof chunk)
                    ? static_cast<size_t>(length)
                    : sizeof chunk;
  if (!read_record(fd, 0, chunk, head)) return false;
  const size_t size = white_pages_record_size(chunk, head, length);
  const int64_t scanned =
      length < k_white_pages_scan_limit ? length : k_white_pages_scan_limit;
  const int64_t records = scanned / static_cast<int64_t>(size);
  const int64_t per_chunk = static_cast<int64_t>(sizeof chunk / size);
  for (int64_t first = 0; first < records; first += per_chunk) {
    int64_t count = records - first < per_chunk ? records - first : per_chunk;
    if (first > 0 && !read_record(fd, first * static_cast<int64_t>(size), chunk,
                                  static_cast<size_t>(count) * size)) {
      return false;  // the file shrank while being read
    }
    for (int64_t i = 0; i < count; ++i) {
      const unsigned char* record = chunk + i * static_cast<int64_t>(size);
      bool same = record[key_length] == 0;
      for (size_t k = 0; same && k < key_length; ++k) {
        same = upper_char(static_cast<char>(record[k])) == search[k];
      }
      if (!same) continue;
      return white_pages_record_home(record, size, dst, cap);
    }
  }
  return false;
}

void append_white_pages_text(char* reply, size_t cap, int fd, int64_t length,
                             const char* key) {
  char home[k_white_pages_home_size];
  if (!find_white_pages_home(fd, length, key, home, sizeof home)) return;
  append_label(reply, cap, 27);
  append_text(reply, cap, home);
  append_text(reply, cap, "\n");
}

int32_t find_directory_record(const char* dir, const char* key,
                              file_error* err) {
  char search[k_index_key_size + 1] = {};
  append_bytes(search, sizeof search, key, strnlen(key, k_index_key_size));
  trim_blanks(search);

  int64_t length = 0;
  int fd = open_or_fail(dir, k_directory_index_name,
                        board_file::directory_index, err, &length);
  if (fd < 0) return -1;
  uint32_t count = static_cast<uint32_t>(
      (length > 0 ? length : 0) / static_cast<int64_t>(k_index_entry_size));
  // The entries still in the search's span are read in one go once they
  // fit the window (a small index at the first probe); until then each
  // probe reads its entry. Every probe lies within the span, so the window
  // serves all that follow.
  // One page: a probe's read costs less than a page's first touch.
  alignas(4096) static unsigned char window[4096];
  int64_t window_at = 0, window_end = 0;  // the file's bytes held
  constexpr int64_t k_entry = static_cast<int64_t>(k_index_entry_size);
  // A binary search that narrows to a span of one and then tries both of
  // its ends, so the first and the last entry are found too.
  int64_t lo = 0, hi = count, probe = count / 2;
  bool tried_low = false, last_probe = false;
  int32_t result = -1;
  for (;;) {
    unsigned char entry[k_index_entry_size];
    const int64_t at = probe * k_entry;
    if (at < window_at || at + k_entry > window_end) {
      const int64_t from = lo * k_entry;
      const int64_t to = (hi + 1) * k_entry < length ? (hi + 1) * k_entry : length;
      if (to > from && to - from <= static_cast<int64_t>(sizeof window) &&
          read_record(fd, from, window, static_cast<size_t>(to - from))) {
        window_at = from;
        window_end = to;
      }
    }
    if (at >= window_at && at + k_entry <= window_end) {
      memcpy(entry, window + (at - window_at), sizeof entry);
    } else if (!read_record(fd, at, entry, sizeof entry)) {
      break;
    }
    int cmp = compare_prefix(search, reinterpret_cast<const char*>(entry),
                             k_index_key_size);
    if (cmp == 0) {
      result = index_entry_record(entry);
      break;
    }
    if (last_probe) break;
    if (cmp < 0) {
      hi = probe;
    } else {
      lo = probe;
    }
    int64_t span = hi - lo;
    if (span < 1) break;
    if (span > 1) {
      probe = lo + span / 2;
    } else if (!tried_low) {
      probe = lo;
      tried_low = true;
    } else {
      probe = hi;
      last_probe = true;
    }
  }
  close_binary(fd);
  return result;
}

bool append_directory_text(char* reply, size_t cap, const char* dir, int32_t n,
                           file_error* err) {
  int fd =
      open_or_fail(dir, k_directory_data_name, board_file::directory_data, err);
  if (fd < 0) return false;
  unsigned char record[k_directory_record_size];
  bool whole = read_record(fd, static_cast<int64_t>(n) * k_directory_record_size,
                           record, sizeof record);
  close_binary(fd);
  if (!whole) return true;
  append_label(reply, cap, 27);
  char text[k_directory_record_size - k_directory_text_offset + 1] = "";
  const char* from;
  const size_t length = directory_record_text(record, &from);
  append_bytes(text, sizeof text, from, length);
  mask_control_bytes(text);
  append_text(reply, cap, text);
  append_text(reply, cap, "\n");
  return true;
}

}  // namespace kelpo
