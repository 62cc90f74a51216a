// The import tests' .zip archives: members written with libarchive into
// memory, as the published archives hold them.
#ifndef KELPO_CALLBOOK_ZIP_TESTING_H_
#define KELPO_CALLBOOK_ZIP_TESTING_H_

#include <archive.h>
#include <archive_entry.h>

#include <string>
#include <utility>
#include <vector>

namespace kelpo::callbook::testdata {

// A zip archive of `members` (name, bytes), each a regular file; without
// `declare_sizes`, the sizes follow the data, as a zip written on the fly
// has them.
inline std::string make_zip(
    const std::vector<std::pair<std::string, std::string>>& members,
    bool declare_sizes = true) {
  std::string out;
  out.resize(1 << 20);
  size_t used = 0;
  struct archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_open_memory(a, out.data(), out.size(), &used);
  for (const auto& [name, data] : members) {
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    if (declare_sizes) {
      archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
    }
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_write_header(a, e);
    archive_write_data(a, data.data(), data.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  out.resize(used);
  return out;
}

}  // namespace kelpo::callbook::testdata

#endif  // KELPO_CALLBOOK_ZIP_TESTING_H_
