// Standard output in the board's text mode: every newline goes out as CR LF,
// since the board forwards the door's output to callers' terminals. Output is
// buffered and written when the buffer fills and when the process ends
// through exit_process.
#ifndef KELPO_HOST_OUTPUT_H_
#define KELPO_HOST_OUTPUT_H_

#include <cstddef>

namespace kelpo {

void output_bytes(const char* bytes, size_t n);
void output_text(const char* text);
void output_char(char c);
// Writes what is buffered to standard output.
void output_flush();
// Flushes the output and ends the process with `status`.
[[noreturn]] void exit_process(int status);

}  // namespace kelpo

#endif  // KELPO_HOST_OUTPUT_H_
