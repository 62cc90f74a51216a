// What every fuzz target shares: a private folder to put the fuzz input's
// files in (the door's readers take paths, not buffers), standard output sent
// to /dev/null, the door's start-up readers as its driver calls them, and
// checks that count as findings.
#ifndef KELPO_FUZZ_FUZZ_SUPPORT_H_
#define KELPO_FUZZ_FUZZ_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelpo::fuzz {

// Creates a private folder under $TMPDIR (or /tmp), to be removed again at
// exit, and sends standard output to /dev/null; call it from
// LLVMFuzzerInitialize. Returns the folder's path. The current directory
// stays as it is: libFuzzer reads and writes the paths it was given
// relative to it.
const std::string& private_dir();
// private_dir() + "/" + name.
std::string private_path(const char* name);

// Writes `bytes` to `name` in the private folder, replacing what was there.
// Aborts when the file cannot be written, since the target would then test
// nothing.
void write_file(const char* name, std::string_view bytes);
void write_file(const char* name, const uint8_t* data, size_t size);

// Comment lines starting with '#', of at most 80 bytes, to put before an
// input of `size` bytes so that it starts a little before the end of the
// text reader's first buffer: this fuzzes refilling and rewinding a file
// larger than that buffer. The configuration and the message file read the
// same with them.
std::string comment_padding(size_t size);

// The door's start-up readers into g_run, as its driver calls them. The
// targets make every file they read exist, so a reader's failure here is a
// finding (fail). load_caller_record returns whether a whole record was
// read; select_message_file writes the message file line for the run's
// message set.
void load_configuration(const char* program);
void load_system_file();
bool load_caller_record(const char* number_text, const char* caller_call = "");
void select_message_file(char* dst, size_t cap);

// Resets the door's globals (run context, lookup key, reply record, open
// message file) to their state at process start.
void reset_door();

// Splits `in` at its first line feed: the part before it goes to *line, the
// part after it is returned. Without a line feed the whole input is the line
// and the rest is empty.
std::string_view take_line(std::string_view in, std::string* line);
// Every line of `in`, split at line feeds (without them); the text after
// the last line feed is the last line, empty when `in` ends in one.
std::vector<std::string_view> split_lines(std::string_view in);

// The input of the directory targets: the key, a line feed, the index's
// length (2 bytes, little-endian, cut to what follows), the index, then the
// data file.
void split_directory_input(const uint8_t* data, size_t size, std::string* key,
                           std::string_view* index, std::string_view* records);
// Writes KELPO.MSG with labels 1 to 27, so a directory text gets its label.
void write_directory_labels();

// Reports a broken invariant as a finding: prints `what` and aborts, so that
// libFuzzer keeps the input.
[[noreturn]] void fail(const char* what);
inline void check(bool ok, const char* what) {
  if (!ok) fail(what);
}

// Whether the zero-ended text in `text` ends before `cap` bytes.
bool ended_within(const char* text, size_t cap);

}  // namespace kelpo::fuzz

#endif  // KELPO_FUZZ_FUZZ_SUPPORT_H_
