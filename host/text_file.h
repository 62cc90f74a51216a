// Files as the door reads them. Text mode: CR LF arrives as one newline, a
// lone CR stays a CR, and a byte 1A hex ends the file. Binary mode: whole
// records at an offset. A path is opened as written, with each backslash
// taken as '/'; when that names nothing, its names are matched ignoring case
// (match_names, host/paths.h) and the open is tried once more.
#ifndef KELPO_HOST_TEXT_FILE_H_
#define KELPO_HOST_TEXT_FILE_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace kelpo {

struct alignas(4096) text_file {
  int fd = -1;
  size_t pos = 0;        // next byte of buffer to read
  size_t length = 0;     // bytes held in buffer
  off_t buffer_at = -1;  // file offset of buffer[0]; -1 when nothing is held
  bool at_end = false;   // end of file or a 1A byte was reached
  bool whole = false;    // buffer holds the file from its start to its end
  unsigned serial = 0;   // which opening this is; differs after every open
  // Large enough to hold a message file, a country file or a zones file
  // (about 100 KB from cty.dat) whole, so that rewinding one costs no read.
  // Its pages are touched only as far as a file fills them, and the fields
  // above share the first of them: each page first touched costs a turn a
  // page fault.
  unsigned char buffer[131072];
};

// What one read of a search's window takes: 16 KB less the fields, so that
// a window ends where the buffer's fourth page does.
inline constexpr size_t k_text_window = 16384 - offsetof(text_file, buffer);

// The file for a reader that opens, reads and closes it within one call
// (the system file, countrys, zones): they run one after another, and
// sharing one buffer, whose pages a run touches once, spares each later
// reader the page faults of its own.
text_file* transient_text_file();
// Opens the regular file that `path` names for reading in text mode; false
// when it cannot be opened. The path is one a board file gave: a backslash
// is taken as '/', and names are matched ignoring case (host/paths.h). A
// folder, a pipe or a device is no file, and opening one never waits.
bool open_text(text_file* file, const char* path);
// The same for a host path, taken as written; when a name had to be matched
// ignoring case, `host` is changed in place to the name as found. When the
// open fails, `*exists` (when given) tells whether a regular file of that
// name is there all the same, one that could not be opened.
bool open_host_text(text_file* file, char* host, bool* exists = nullptr);
void close_text(text_file* file);
// Goes back to the start of the file.
void rewind_text(text_file* file);
// The offset in the file of the next byte to read, and a return to such an
// offset (one that text_offset gave for the same file).
int64_t text_offset(const text_file* file);
void seek_text(text_file* file, int64_t offset);
// Reads characters up to and including the next newline, or `max`
// characters, or to the end of the file, whichever comes first, into `dst`
// (capacity at least max + 1) with an end mark. When nothing is left,
// returns false and leaves `dst` unchanged. `length`, when given, gets the
// characters read: a zero byte among them ends the text before they do.
bool read_piece(text_file* file, char* dst, size_t max,
                size_t* length = nullptr);

// Where a reading of a text file stands in its physical lines, for a tool
// that names the line of what it reads: the line the next piece starts on,
// and of the last piece read, the line it started on, its length and
// whether it ended in a newline.
struct piece_place {
  int next_line = 1;
  int line = 0;
  size_t length = 0;
  bool newline = false;
};
// read_piece, moving `place` past the piece.
bool read_placed_piece(text_file* file, char* dst, size_t max,
                       piece_place* place);
// The raw bytes of the file from `offset` on, as many as one read of
// k_text_window bytes gives (the file held whole is not read again): a
// search can walk them without reading piece by piece. *to_end tells
// whether they run to the file's end. False when the file cannot be read.
// Leaves the file's reading position undefined: seek_text before reading
// pieces again.
bool text_window(text_file* file, int64_t offset, const unsigned char** bytes,
                 size_t* n, bool* to_end);

// Opens a regular file for reading in binary mode, as open_text does: a
// descriptor, or -1. `size`, when given, gets the file's length.
int open_binary(const char* path, int64_t* size = nullptr);
// Reads `n` bytes at `offset`: true only when all of them were read. A
// negative offset reads nothing.
bool read_record(int fd, int64_t offset, void* dst, size_t n);
void close_binary(int fd);

}  // namespace kelpo

#endif  // KELPO_HOST_TEXT_FILE_H_
