#include "host/output.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kelpo {

namespace {

// Large enough for any turn's output, so a turn is normally one write.
char g_buffer[16384];
size_t g_used = 0;
bool g_broken = false;  // a write failed: the board no longer listens
bool g_double_dollars = false;

void write_all(const char* p, size_t n) {
  if (g_broken || n == 0) return;
  // A board that hung up must not kill the door by SIGPIPE: the write fails
  // instead, and the turn still ends with its status.
  static bool pipe_ignored = false;
  if (!pipe_ignored) {
    signal(SIGPIPE, SIG_IGN);
    pipe_ignored = true;
  }
  while (n > 0) {
    ssize_t w = ::write(1, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno == EAGAIN) {
      // Standard output the board left non-blocking: wait as a blocking
      // write would.
      pollfd p1{1, POLLOUT, 0};
      if (poll(&p1, 1, -1) >= 0 || errno == EINTR) continue;
    }
    if (w <= 0) {
      g_broken = true;  // nothing more can be said
      return;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

void put(char c) {
  if (g_used == sizeof g_buffer) output_flush();
  g_buffer[g_used++] = c;
}

}  // namespace

void output_flush() {
  write_all(g_buffer, g_used);
  g_used = 0;
}

void output_bytes(const char* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (bytes[i] == '\n') put('\r');
    if (bytes[i] == '$' && g_double_dollars) put('$');
    put(bytes[i]);
  }
}

void output_text(const char* text) { output_bytes(text, strlen(text)); }

void output_double_dollars(bool on) { g_double_dollars = on; }

void exit_process(int status) {
  output_flush();
  _exit(status);
}

void fail_file(const char* before, const char* path, const char* after,
               int times) {
  for (int i = 0; i < times; ++i) {
    output_text(before);
    output_text(path);
    output_text(after);
  }
  exit_process(0);
}

}  // namespace kelpo
