// The files an import reads: a whole file mapped into memory, and the named
// members of an input source, which is either a folder or a .zip archive of
// the files (the archive only when the build has libarchive). Each owns the
// memory it hands out.
#ifndef KELPO_CALLBOOK_INPUT_SOURCE_H_
#define KELPO_CALLBOOK_INPUT_SOURCE_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "callbook/uls_parser.h"

namespace kelpo::callbook {

// Whether this build reads .zip archives.
bool zip_supported();

// A whole file, read-only, mapped into memory.
class mapped_file {
 public:
  mapped_file() = default;
  ~mapped_file();
  mapped_file(const mapped_file&) = delete;
  mapped_file& operator=(const mapped_file&) = delete;

  bool open(const std::string& path, std::string* err);
  void close();
  std::string_view data() const { return {data_, size_}; }

 private:
  const char* data_ = nullptr;
  size_t size_ = 0;
  bool mapped_ = false;
};

struct archive_reader;  // libarchive's state, when built with it

class input_source : public byte_source {
 public:
  input_source() = default;
  ~input_source() override;
  input_source(const input_source&) = delete;
  input_source& operator=(const input_source&) = delete;

  // Opens a folder, or a file ending in ".zip" (any case).
  bool open(const std::string& path, std::string* err);

  // Moves to the next of the `wanted` members (file names compared ignoring
  // ASCII case; in an archive the part after the last '/'), in the order the
  // source holds them: for a folder the order of `wanted`, for an archive
  // its own. Returns false at the end or on an error (then *err is set). The
  // member's index in `wanted`, display name and bytes stay valid until the
  // next call.
  bool next(std::span<const std::string_view> wanted, std::string* err) {
    return advance(wanted, true, err);
  }
  // The same, but the member's bytes are not loaded: they are read with
  // read(), from the start to the end once, and data() is empty.
  bool next_unread(std::span<const std::string_view> wanted,
                   std::string* err) {
    return advance(wanted, false, err);
  }
  size_t index() const { return index_; }
  const std::string& name() const { return name_; }
  std::string_view data() const;
  // After next_unread(): the member's size in bytes, -1 when the archive
  // does not say; and its next bytes.
  int64_t size() const { return size_; }
  long read(char* buf, size_t n, std::string* err) override;

  const std::string& path() const { return path_; }
  bool is_archive() const { return archive_ != nullptr; }

  // An archive's members larger than `bytes` unpacked are refused, as soon
  // as the reading passes the bound (or unread, when the archive declares
  // such a size), with the member's name, ": " and `why`. The default, 2
  // GiB, is far past any member of the license archive; it bounds what a
  // broken or hostile archive can make an import hold in memory.
  void limit_members(uint64_t bytes, std::string why) {
    largest_member_ = bytes;
    too_large_ = std::move(why);
  }

 private:
  bool advance(std::span<const std::string_view> wanted, bool load,
               std::string* err);
  bool next_in_folder(std::span<const std::string_view> wanted, bool load,
                      std::string* err);
  bool next_in_archive(std::span<const std::string_view> wanted, bool load,
                       std::string* err);
  void release();

  std::string path_;
  archive_reader* archive_ = nullptr;
  size_t folder_next_ = 0;  // next index of `wanted` to look for
  size_t index_ = 0;
  std::string name_;
  mapped_file file_;    // a folder's member
  std::string buffer_;  // an archive's member
  bool in_buffer_ = false;
  int fd_ = -1;          // a folder's member, unread
  int64_t size_ = -1;
  uint64_t read_ = 0;    // bytes of the member read()
  uint64_t largest_member_ = uint64_t{2} << 30;
  std::string too_large_ = "too large to be a license file";
};

}  // namespace kelpo::callbook

#endif  // KELPO_CALLBOOK_INPUT_SOURCE_H_
