#include "host/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/paths.h"

namespace kelpo {

namespace {

// Opens the regular file at host path `host` for reading, matching names
// ignoring case when it does not exist as written; `size` gets its length.
// Opening never waits: a pipe opens at once and, like a device or a folder,
// is then refused, so a board file that is not a file cannot hang a turn.
int open_host_file(char* host, int64_t* size, bool* exists = nullptr) {
  constexpr int k_flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  int fd = ::open(host, k_flags);
  int error = errno;
  // Matching names ignoring case costs a look at the folder, so it is done
  // only for a name that does not exist as written.
  if (fd < 0 && (error == ENOENT || error == ENOTDIR) && match_names(host)) {
    fd = ::open(host, k_flags);
    error = errno;
  }
  struct stat st;
  if (fd < 0) {
    // Only a name that is there and still will not open asks for a look.
    if (exists) {
      *exists = error != ENOENT && error != ENOTDIR && stat(host, &st) == 0 &&
                S_ISREG(st.st_mode);
    }
    return -1;
  }
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  if (size) *size = static_cast<int64_t>(st.st_size);
  return fd;
}

int open_board_file(const char* path, int64_t* size) {
  char host[k_host_path_capacity];
  if (!host_path(path, host, sizeof host)) return -1;
  return open_host_file(host, size);
}

void start_text(text_file* file, int fd) {
  static unsigned openings = 0;
  file->serial = ++openings;
  file->fd = fd;
  file->pos = file->length = 0;
  file->buffer_at = -1;
  file->at_end = false;
  file->whole = false;
}

bool fill(text_file* f) {
  if (f->at_end) return false;
  if (f->whole) {
    f->at_end = true;
    return false;
  }
  off_t next = f->buffer_at < 0 ? 0 : f->buffer_at + static_cast<off_t>(f->length);
  ssize_t r;
  do {
    r = ::pread(f->fd, f->buffer, sizeof f->buffer, next);
  } while (r < 0 && errno == EINTR);
  if (r <= 0) {
    f->at_end = true;
    if (next == 0 && r == 0) {
      f->buffer_at = 0;
      f->length = 0;
      f->pos = 0;
      f->whole = true;
    }
    return false;
  }
  f->buffer_at = next;
  f->length = static_cast<size_t>(r);
  f->pos = 0;
  // A file that fits the buffer is read once; rewinding then costs nothing.
  if (next == 0 && f->length < sizeof f->buffer) f->whole = true;
  return true;
}

// The next raw byte, or -1 at the end of the file.
int next_byte(text_file* f) {
  if (f->pos == f->length && !fill(f)) return -1;
  return f->buffer[f->pos++];
}

int peek_byte(text_file* f) {
  if (f->pos == f->length && !fill(f)) return -1;
  return f->buffer[f->pos];
}

// The next character in text mode, or -1 at the end of the file.
int next_char(text_file* f) {
  if (f->at_end && f->pos == f->length) return -1;
  int c = next_byte(f);
  if (c == 0x1a) {
    f->at_end = true;
    f->pos = f->length;
    return -1;
  }
  if (c == '\r' && peek_byte(f) == '\n') {
    ++f->pos;
    return '\n';
  }
  return c;
}

}  // namespace

text_file* transient_text_file() {
  static text_file file;
  return &file;
}

bool open_text(text_file* file, const char* path) {
  start_text(file, open_board_file(path, nullptr));
  return file->fd >= 0;
}

bool open_host_text(text_file* file, char* host, bool* exists) {
  if (exists) *exists = false;
  start_text(file, open_host_file(host, nullptr, exists));
  return file->fd >= 0;
}

void close_text(text_file* file) {
  if (file->fd >= 0) ::close(file->fd);
  file->fd = -1;
}

void rewind_text(text_file* file) {
  file->at_end = false;
  if (file->whole) {
    file->pos = 0;
    return;
  }
  file->pos = file->length = 0;
  file->buffer_at = -1;
}

int64_t text_offset(const text_file* file) {
  return (file->buffer_at < 0 ? 0 : file->buffer_at) + static_cast<int64_t>(file->pos);
}

void seek_text(text_file* file, int64_t offset) {
  file->at_end = false;
  if (file->whole && offset <= static_cast<int64_t>(file->length)) {
    file->pos = static_cast<size_t>(offset);
    return;
  }
  // The next fill reads from `offset`.
  file->whole = false;
  file->buffer_at = static_cast<off_t>(offset);
  file->pos = file->length = 0;
}

bool read_piece(text_file* file, char* dst, size_t max, size_t* length) {
  size_t n = 0;
  while (n < max) {
    if (file->pos == file->length && (file->at_end || !fill(file))) break;
    // Copy the run of bytes that text mode leaves alone in one go; CR, LF
    // and 1A go through next_char.
    const unsigned char* p = file->buffer + file->pos;
    size_t avail = file->length - file->pos;
    if (avail > max - n) avail = max - n;
    size_t run = avail;
    static constexpr int k_specials[] = {'\n', '\r', 0x1a};
    for (int special : k_specials) {
      if (const void* hit = memchr(p, special, run)) {
        run = static_cast<size_t>(static_cast<const unsigned char*>(hit) - p);
      }
    }
    memcpy(dst + n, p, run);
    n += run;
    file->pos += run;
    if (run == avail) continue;
    int c = next_char(file);
    if (c < 0) break;
    dst[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  if (n == 0) return false;
  dst[n] = '\0';
  if (length != nullptr) *length = n;
  return true;
}

bool read_placed_piece(text_file* file, char* dst, size_t max,
                       piece_place* place) {
  size_t n = 0;
  if (!read_piece(file, dst, max, &n)) return false;
  place->line = place->next_line;
  place->length = n;
  place->newline = dst[n - 1] == '\n';
  if (place->newline) ++place->next_line;
  return true;
}

bool text_window(text_file* file, int64_t offset, const unsigned char** bytes,
                 size_t* n, bool* to_end) {
  if (file->whole && offset <= static_cast<int64_t>(file->length)) {
    *bytes = file->buffer + offset;
    *n = file->length - static_cast<size_t>(offset);
    *to_end = true;
    return true;
  }
  // A window, not the whole buffer: a search that ends early reads, and
  // touches, no more of the buffer than that.
  static_assert(k_text_window <= sizeof file->buffer);
  ssize_t r;
  do {
    r = ::pread(file->fd, file->buffer, k_text_window, static_cast<off_t>(offset));
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    file->buffer_at = -1;
    file->pos = file->length = 0;
    file->whole = false;
    return false;
  }
  file->buffer_at = static_cast<off_t>(offset);
  file->length = static_cast<size_t>(r);
  file->pos = 0;
  file->at_end = false;
  file->whole = offset == 0 && file->length < k_text_window;
  *bytes = file->buffer;
  *n = file->length;
  *to_end = file->length < k_text_window;
  return true;
}

int open_binary(const char* path, int64_t* size) {
  return open_board_file(path, size);
}

bool read_record(int fd, int64_t offset, void* dst, size_t n) {
  if (offset < 0) return false;
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, static_cast<char*>(dst) + got, n - got,
                        static_cast<off_t>(offset + static_cast<int64_t>(got)));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

void close_binary(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace kelpo
