/*
 * Holds the process's one run record and fills in a reader's error, with the path cut to fit.
 */
#include "config/run_context.h"

#include "config/text_helpers.h"

namespace kelpo {

run_context g_run;

bool file_failed(file_error* err, board_file file, file_failure why,
                 const char* path) {
  if (err != nullptr) {
    err->failed = true;
    err->file = file;
    err->why = why;
    copy_text(err->path, sizeof err->path, path);
  }
  return false;
}

}  // namespace kelpo
