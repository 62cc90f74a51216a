// Writing a file whole: into a temporary file beside it, renamed over the
// target only once every byte is on disk, so a reader never sees half a
// file, and the folder synced after the rename, so that a power cut cannot
// lose the new file either (a new WP.SYS, a board's INF.SYS).
#ifndef KELPO_COMMON_FILE_OUTPUT_H_
#define KELPO_COMMON_FILE_OUTPUT_H_

#include <string>
#include <string_view>

namespace kelpo::common {

// Replaces `path` with `bytes`; the file gets mode 0666 less the umask.
bool write_file_replacing(const std::string& path, std::string_view bytes,
                          std::string* err);

// Writes `path` only when nothing of that name exists yet; false, with the
// reason in `err` (and nothing changed), otherwise.
bool write_file_new(const std::string& path, std::string_view bytes,
                    std::string* err);

}  // namespace kelpo::common

#endif  // KELPO_COMMON_FILE_OUTPUT_H_
