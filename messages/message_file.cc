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

// Where the first blocks and labels start in the message file. The file
// stays open and unchanged for the run, so one pass finds them all; a
// number beyond the index is looked for by reading from the top.
constexpr int k_indexed = 64;
struct entry_index {
  unsigned serial = 0;  // the opening of the message file it describes
  int blocks = 0;  // counted up to k_indexed
  int labels = 0;
  bool complete = false;  // the whole file fitted the index
  int64_t block_at[k_indexed + 1];
  int64_t label_at[k_indexed + 1];
};
entry_index g_index;

void build_index() {
  g_index = entry_index{};
  g_index.serial = g_message_file.serial;
  rewind_text(&g_message_file);
  char line[k_message_piece + 1];
  bool inside = false;
  int64_t at = 0;
  g_index.complete = true;
  while (read_piece(&g_message_file, line, k_message_piece)) {
    int64_t start = at;
    at = text_offset(&g_message_file);
    if (is_separator(line)) {
      inside = false;
      continue;
    }
    if (g_index.labels == k_indexed || (!inside && g_index.blocks == k_indexed)) {
      g_index.complete = false;
      return;
    }
    g_index.label_at[++g_index.labels] = start;
    if (!inside) g_index.block_at[++g_index.blocks] = start;
    inside = true;
  }
}

// Positions the message file at the start of block (or label) n and says
// whether it has one; -1 when the index cannot tell and the file must be
// read from the top.
int seek_entry(int n, bool block) {
  if (g_index.serial != g_message_file.serial) build_index();
  int count = block ? g_index.blocks : g_index.labels;
  if (n < 1) return 0;
  if (n > count) return g_index.complete ? 0 : -1;
  seek_text(&g_message_file, block ? g_index.block_at[n] : g_index.label_at[n]);
  return 1;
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
  char line[k_message_piece + 1];
  int found = seek_entry(n, true);
  if (found == 0) return;
  if (found == 1) {
    while (read_piece(&g_message_file, line, k_message_piece) && !is_separator(line)) {
      expand(line, to);
    }
    return;
  }
  rewind_text(&g_message_file);
  int count = 0;
  bool inside = false;  // within a block, so its lines start no new one
  while (read_piece(&g_message_file, line, k_message_piece)) {
    if (is_separator(line)) {
      if (inside && count == n) return;
      inside = false;
      continue;
    }
    if (!inside) {
      inside = true;
      ++count;
    }
    if (count == n) expand(line, to);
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
  int found = seek_entry(n, false);
  if (found == 0) return;
  bool have = false;
  if (found == 1) {
    have = read_piece(&g_message_file, line, k_message_piece);
  } else {
    rewind_text(&g_message_file);
    int count = 0;
    while (!have && read_piece(&g_message_file, line, k_message_piece)) {
      have = !is_separator(line) && ++count == n;
    }
  }
  if (!have) return;
  cut_at_comment(line, sizeof line, line);
  expand_into(text, cap, line);
  append_text(text, cap, " ");
}

}  // namespace kelpo
