// A small callbook for the fuzz targets that answer queries: imported once
// from a tab-separated text into the private folder.
#ifndef KELPO_FUZZ_TSV_CALLBOOK_H_
#define KELPO_FUZZ_TSV_CALLBOOK_H_

#include <string>

#include "callbook/progress.h"
#include "callbook/tsv_import.h"
#include "fuzz/fuzz_support.h"

namespace kelpo::fuzz {

// Imports `tsv` (a header line, then rows) into callbook.db in the private
// folder and returns its path; a failed import is a finding.
inline std::string make_tsv_callbook(const char* tsv) {
  write_file("callbook.tsv", tsv);
  const std::string book = private_path("callbook.db");
  callbook::progress_meter quiet(false);
  callbook::tsv_import_summary summary;
  std::string err;
  if (!callbook::import_tsv(private_path("callbook.tsv"), book, &quiet,
                            &summary, &err)) {
    fail(err.c_str());
  }
  return book;
}

}  // namespace kelpo::fuzz

#endif  // KELPO_FUZZ_TSV_CALLBOOK_H_
