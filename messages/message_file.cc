#include "messages/message_file.h"

#include <cstring>

#include "config/configuration.h"
#include "config/text_helpers.h"
#include "driver/run_context.h"
#include "host/output.h"

namespace kelpo {

namespace {

constexpr size_t k_message_piece = 255;

bool is_separator(const char* line) { return line[0] == '#' || line[0] == ';'; }

// Positions the message file at the start of entry n: block n when
// `block`, otherwise label n, and says whether the file has one. Blocks are
// runs of non-separator lines, labels every non-separator line. The file is
// read from the top; one that fits the text file's buffer is read from
// disk once, so each search is a scan of memory.
bool seek_entry(int n, bool block) {
  if (n < 1) return false;
  rewind_text(&g_message_file);
  char line[k_message_piece + 1];
  int count = 0;
  bool inside = false;  // within a block, so its lines start no new one
  for (;;) {
    int64_t start = text_offset(&g_message_file);
    if (!read_piece(&g_message_file, line, k_message_piece)) return false;
    if (is_separator(line)) {
      inside = false;
      continue;
    }
    if (!block || !inside) ++count;
    inside = true;
    if (count == n) {
      seek_text(&g_message_file, start);
      return true;
    }
  }
}

// The text an escape letter stands for; null for a letter with no meaning.
const char* escape_text(char letter) {
  switch (letter) {
    case '$': return "$";
    case 'c': return g_run.text_c;
    case 'I': return g_run.text_I;
    case 'O': return g_run.text_O;
    case 'U': return g_run.text_U;
    case 'V': return g_run.text_V;
    case 'W': return "\n";
    default: return nullptr;
  }
}

// Where an expansion goes: the end of a text, or standard output when
// `text` is null.
struct sink {
  char* text;
  size_t cap;
};

void emit(const sink& to, const char* bytes, size_t n) {
  if (to.text) {
    append_bytes(to.text, to.cap, bytes, n);
  } else {
    output_bytes(bytes, n);
  }
}

// Walks `line` once from left to right; a replacement is inserted as it
// stands and not expanded again.
void expand(const char* line, const sink& to) {
  const char* run = line;
  const char* p = line;
  while (*p) {
    if (*p != '$') {
      ++p;
      continue;
    }
    if (p > run) emit(to, run, static_cast<size_t>(p - run));
    if (p[1] == '\0') return;  // a '$' at the very end ends the text
    if (const char* text = escape_text(p[1])) emit(to, text, strlen(text));
    p += 2;
    run = p;
  }
  if (p > run) emit(to, run, static_cast<size_t>(p - run));
}

// Expands each line of block n.
void put_block(int n, const sink& to) {
  if (!seek_entry(n, true)) return;
  char line[k_message_piece + 1];
  while (read_piece(&g_message_file, line, k_message_piece) &&
         !is_separator(line)) {
    expand(line, to);
  }
}

}  // namespace

void expand_into(char* text, size_t cap, const char* line) {
  expand(line, sink{text, cap});
}

void expand_to_output(const char* line) { expand(line, sink{nullptr, 0}); }

void print_block(int n) { put_block(n, sink{nullptr, 0}); }

void append_block(char* text, size_t cap, int n) { put_block(n, sink{text, cap}); }

void append_label(char* text, size_t cap, int n) {
  char line[k_message_piece + 1];
  if (!seek_entry(n, false) ||
      !read_piece(&g_message_file, line, k_message_piece)) {
    return;
  }
  cut_at_comment(line, sizeof line, line);
  expand_into(text, cap, line);
  append_text(text, cap, " ");
}

}  // namespace kelpo
