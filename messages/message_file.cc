#include "messages/message_file.h"

#include <cstring>

#include "config/text_helpers.h"
#include "config/run_context.h"
#include "host/output.h"

namespace kelpo {

text_file g_message_file;

bool is_message_separator(const char* line) {
  return line[0] == '#' || line[0] == ';';
}

namespace {



// Where a read of the message file stands: the offset of its next piece,
// the blocks and labels that start before it, and whether it lies within a
// block, so that its line starts no new one.
struct scan_point {
  int64_t at = 0;
  int blocks = 0;
  int labels = 0;
  bool inside = false;
};

// Where the first k_indexed blocks and labels start, found in one pass by
// the first search: the file stays open and unchanged for the run, so later
// searches read nothing. An entry beyond them is looked for by reading on
// from the last one indexed of its kind.
constexpr int k_indexed = 64;
struct entry_index {
  unsigned serial = 0;  // the opening of the message file it describes
  int blocks = 0;
  int labels = 0;
  bool whole = false;  // the pass reached the file's end
  int64_t block_at[k_indexed + 1];
  int64_t label_at[k_indexed + 1];
  scan_point block_from, label_from;  // at block and label k_indexed
};
entry_index g_index;

// Reads on from `p` to the start of entry n, a block when `block` and a
// label otherwise, and leaves the file there: false at the end of the file
// first. With `record`, the pass that fills g_index: it notes every entry up
// to k_indexed and stops when it has them all.
bool scan(scan_point p, int n, bool block, bool record) {
  seek_text(&g_message_file, p.at);
  char line[k_message_piece + 1];
  for (;;) {
    int64_t start = text_offset(&g_message_file);
    if (!read_piece(&g_message_file, line, k_message_piece)) {
      if (record) g_index.whole = true;
      return false;
    }
    if (is_message_separator(line)) {
      p.inside = false;
      continue;
    }
    scan_point here = p;
    here.at = start;
    const bool starts_block = !p.inside;
    p.inside = true;
    ++p.labels;
    if (starts_block) ++p.blocks;
    if (record) {
      if (p.labels <= k_indexed) {
        g_index.label_at[g_index.labels = p.labels] = start;
        if (p.labels == k_indexed) g_index.label_from = here;
      }
      if (starts_block && p.blocks <= k_indexed) {
        g_index.block_at[g_index.blocks = p.blocks] = start;
        if (p.blocks == k_indexed) g_index.block_from = here;
      }
      if (p.labels >= k_indexed && p.blocks >= k_indexed) return false;
    } else if (block ? starts_block && p.blocks == n : p.labels == n) {
      seek_text(&g_message_file, start);
      return true;
    }
  }
}

// Positions the message file at the start of entry n (block n when `block`,
// otherwise label n) and says whether the file has one. Blocks are runs of
// non-separator lines, labels every non-separator line.
void make_index() {
  if (g_index.serial != g_message_file.serial) {
    g_index = entry_index{};
    g_index.serial = g_message_file.serial;
    scan(scan_point{}, 0, false, true);
  }
}

bool seek_entry(int n, bool block) {
  make_index();
  if (n < 1) return false;
  if (n <= (block ? g_index.blocks : g_index.labels)) {
    seek_text(&g_message_file,
              block ? g_index.block_at[n] : g_index.label_at[n]);
    return true;
  }
  // A pass that reached the end holds every entry of a kind only when it
  // found fewer than k_indexed of them; the rest are read on for.
  const int indexed = block ? g_index.blocks : g_index.labels;
  if (g_index.whole && indexed < k_indexed) return false;
  return scan(block ? g_index.block_from : g_index.label_from, n, block, false);
}

// The text an escape letter stands for; null for a letter with no meaning.
const char* escape_text(char letter) {
  switch (letter) {
    case '$': return "$";
    case 'c': return g_run.system.text_c;
    case 'I': return g_run.caller.text_I;
    case 'O': return g_run.system.text_O;
    case 'U': return g_run.caller.text_U;
    case 'V': return g_run.system.text_V;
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
         !is_message_separator(line)) {
    expand(line, to);
  }
}

}  // namespace

void expand_into(char* text, size_t cap, const char* line) {
  expand(line, sink{text, cap});
}

void expand_to_output(const char* line) { expand(line, sink{nullptr, 0}); }

void index_message_file() { make_index(); }

void print_block(int n) { put_block(n, sink{nullptr, 0}); }

void append_block(char* text, size_t cap, int n) { put_block(n, sink{text, cap}); }

bool label_in_first_block(int n) {
  if (!seek_entry(n, false)) return false;
  const int64_t at = text_offset(&g_message_file);
  return !seek_entry(2, true) || at < text_offset(&g_message_file);
}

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
