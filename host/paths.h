// Host paths for the door. Paths written for the board's older platform keep
// working: a backslash is taken as a separator, and a component that does not
// exist as written is matched to the directory entry that equals it ignoring
// ASCII case (the lowest in byte order when several do).
#ifndef KELPO_HOST_PATHS_H_
#define KELPO_HOST_PATHS_H_

#include <cstddef>

namespace kelpo {

inline constexpr size_t k_host_path_capacity = 4096;

// Writes the host path that `path` names into `dst`. Components that exist
// as written are kept; others are matched ignoring case. False only when the
// result does not fit; a path that names nothing is returned as written.
bool resolve_path(const char* path, char* dst, size_t cap);
// Writes `path` with each backslash taken as '/'; false when it does not
// fit.
bool host_path(const char* path, char* dst, size_t cap);
// Matches the components of the host path `host`, which does not exist as
// written, to directory entries ignoring case, in place (the length stays).
// Returns whether any component changed. Once a component cannot be
// matched, the rest stays as written, so the open that follows fails.
bool match_names(char* host);
// The current directory as the system reports it; false when unknown.
bool current_directory(char* dst, size_t cap);
// The value of environment variable `name`, or null.
const char* environment_value(const char* name);

}  // namespace kelpo

#endif  // KELPO_HOST_PATHS_H_
