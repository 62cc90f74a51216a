#include "host/output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kelpo {

namespace {

// Large enough for any turn's output, so a turn is normally one write.
char g_buffer[16384];
size_t g_used = 0;

void write_all(const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(1, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;  // the board has gone; nothing more can be said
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
    put(bytes[i]);
  }
}

void output_text(const char* text) { output_bytes(text, strlen(text)); }

void output_char(char c) { output_bytes(&c, 1); }

void exit_process(int status) {
  output_flush();
  _exit(status);
}

}  // namespace kelpo
