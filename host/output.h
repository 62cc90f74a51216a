// Standard output in the board's text mode: every newline goes out as CR LF,
// since the board forwards the door's output to callers' terminals. Output is
// buffered and written when the buffer fills and when the process ends
// through exit_process. A board that has hung up costs the output, never the
// exit status: once a write fails, the rest of the output is dropped and the
// turn ends as it would have.
#ifndef KELPO_HOST_OUTPUT_H_
#define KELPO_HOST_OUTPUT_H_

#include <cstddef>

namespace kelpo {

void output_bytes(const char* bytes, size_t n);
void output_text(const char* text);
// Writes what is buffered to standard output.
void output_flush();
// From now on every '$' goes out as "$$": a board that expands '$' escapes
// again in a door's output then shows the text the door composed.
void output_double_dollars(bool on);
// Flushes the output and ends the process with `status`.
[[noreturn]] void exit_process(int status);
// How the door reports a file it cannot find or open: writes `before`,
// `path` and `after`, `times` times over, and ends the process with status
// 0.
[[noreturn]] void fail_file(const char* before, const char* path,
                            const char* after, int times = 1);

}  // namespace kelpo

#endif  // KELPO_HOST_OUTPUT_H_
