/*
 * Hands out bytes in three ways: a regular file mapped read-only, a folder's member mapped or read
 * through a descriptor, and a zip member unpacked into a string or streamed through libarchive.
 * input_source::open() settles whether the source is a folder or an archive, and afterwards a
 * non-null archive_ selects the archive path. advance() drops the previous member before it looks
 * for the next wanted name, so views from data() end there. When it returns false, an empty *err
 * means the end and a filled one a failure.
 */
#include "callbook/input_source.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#if KELPO_HAVE_LIBARCHIVE
#include <archive.h>
#include <archive_entry.h>
#endif

#include "common/log_line.h"
#include "callbook/columns.h"
#include "callbook/line_problems.h"

namespace kelpo::callbook {
namespace {

// The length test must come first: for a three-byte path, size() - 4 would wrap round and substr()
// would throw.
bool ends_with_zip(const std::string& path) {
  return path.size() >= 4 &&
         same_ignoring_case(std::string_view(path).substr(path.size() - 4),
                            ".zip");
}

// Reads errno when called, so it has to run before the close() calls on the error paths, which may
// change errno.
std::string errno_text(const std::string& path, std::string_view what) {
  return path + ": " + std::string(what) + ": " + common::system_error(errno);
}

std::string not_regular(const std::string& path) {
  return path + ": not a regular file (a pipe or device cannot be read as one)";
}

}  // namespace

#if KELPO_HAVE_LIBARCHIVE
struct archive_reader {
  struct archive* a = nullptr;
};
bool zip_supported() { return true; }
#else
// Empty but complete, so that the destructor's delete of archive_ is valid in a build without
// libarchive too.
struct archive_reader {};
bool zip_supported() { return false; }
#endif

mapped_file::~mapped_file() { close(); }

// Can be called repeatedly: once mapped_ is cleared, a second call unmaps nothing. Views taken
// from data() dangle afterwards.
void mapped_file::close() {
  if (mapped_) munmap(const_cast<char*>(data_), size_);
  data_ = nullptr;
  size_ = 0;
  mapped_ = false;
}

bool mapped_file::open(const std::string& path, std::string* err) {
  close();
  // Without blocking: opening a FIFO for reading would wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *err = errno_text(path, "cannot open");
    return false;
  }
  // Checked on the open descriptor, not the path, so the type and size belong to the very file
  // that gets mapped.
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *err = errno_text(path, "cannot read");
    ::close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *err = not_regular(path);
    ::close(fd);
    return false;
  }
  // mmap() refuses a length of zero, so an empty file is opened without a mapping: the call
  // succeeds and data() is empty.
  if (st.st_size > 0) {
    void* p = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ,
                   MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) {
      *err = errno_text(path, "cannot map");
      ::close(fd);
      return false;
    }
    madvise(p, static_cast<size_t>(st.st_size), MADV_SEQUENTIAL);
    data_ = static_cast<const char*>(p);
    size_ = static_cast<size_t>(st.st_size);
    // The mapping stays valid after the descriptor is closed; only munmap() in close() ends it.
    mapped_ = true;
  }
  ::close(fd);
  return true;
}

input_source::~input_source() {
  release();
#if KELPO_HAVE_LIBARCHIVE
  if (archive_ != nullptr) archive_read_free(archive_->a);
#endif
  delete archive_;
}

bool input_source::open(const std::string& path, std::string* err) {
  path_ = path;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    *err = errno_text(path, "cannot open");
    return false;
  }
  // A folder is accepted before the name is looked at, so a directory called "x.zip" is read as a
  // folder. Nothing is opened yet, and archive_ stays null.
  if (S_ISDIR(st.st_mode)) return true;
  if (!ends_with_zip(path)) {
    *err = path + ": neither a folder nor a .zip archive";
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *err = not_regular(path);
    return false;
  }
#if KELPO_HAVE_LIBARCHIVE
  // Stored in the member before anything can fail: the error text is read from it, and the
  // destructor frees it after a failed open as well.
  archive_ = new archive_reader;
  archive_->a = archive_read_new();
  archive_read_support_format_zip(archive_->a);
  if (archive_read_open_filename(archive_->a, path.c_str(), 1 << 20) !=
      ARCHIVE_OK) {
    *err = path +
           ": cannot read the archive: " + archive_error_string(archive_->a);
    return false;
  }
  return true;
#else
  *err = path +
         ": this build of kelpo-callbook reads no .zip archives; unpack it "
         "and give the folder";
  return false;
#endif
}

std::string_view input_source::data() const {
  return in_buffer_ ? std::string_view(buffer_) : file_.data();
}

// Resets what belongs to one member. folder_next_ and the archive's read position are kept, since
// they carry the walk on to the next member.
void input_source::release() {
  file_.close();
  buffer_.clear();
  buffer_.shrink_to_fit();  // one member in memory at a time
  in_buffer_ = false;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = -1;
  read_ = 0;
}

bool input_source::advance(std::span<const std::string_view> wanted,
                           bool load, std::string* err) {
  release();
  err->clear();
  return archive_ != nullptr ? next_in_archive(wanted, load, err)
                             : next_in_folder(wanted, load, err);
}

// Returns the number of bytes read, 0 at the end of the member and -1 on an error. A read
// interrupted by a signal is tried again.
long input_source::read(char* buf, size_t n, std::string* err) {
  if (fd_ >= 0) {
    for (;;) {
      const ssize_t got = ::read(fd_, buf, n);
      if (got >= 0) return static_cast<long>(got);
      if (errno != EINTR) {
        *err = errno_text(name_, "cannot read");
        return -1;
      }
    }
  }
#if KELPO_HAVE_LIBARCHIVE
  if (archive_ != nullptr) {
    const la_ssize_t got = archive_read_data(archive_->a, buf, n);
    if (got < 0) {
      *err = name_ + ": cannot unpack: " + archive_error_string(archive_->a);
      return -1;
    }
    // Counted over all calls for this member, so the bound holds even when the archive declares no
    // size or a wrong one. A total equal to the bound still passes.
    read_ += static_cast<uint64_t>(got);
    if (read_ > largest_member_) {
      *err = name_ + ": " + too_large_;
      return -1;
    }
    return static_cast<long>(got);
  }
#endif
  return 0;
}

bool input_source::next_in_folder(std::span<const std::string_view> wanted,
                                  bool load, std::string* err) {
  while (folder_next_ < wanted.size()) {
    // Advanced whether or not the name is found, so a missing file is skipped without an error.
    // The position lasts across calls, which therefore need the same `wanted` list.
    const size_t i = folder_next_++;
    DIR* dir = opendir(path_.c_str());
    if (dir == nullptr) {
      *err = errno_text(path_, "cannot list");
      return false;
    }
    // The exact name first; otherwise the lowest name that matches when
    // ASCII case is ignored.
    std::string found;
    while (struct dirent* e = readdir(dir)) {
      std::string_view n = e->d_name;
      if (n == wanted[i]) {
        found = n;
        break;
      }
      // Taking the lowest name makes the choice independent of the directory's order: for "a.dat",
      // with "A.DAT" and "A.dat" present, "A.DAT" wins because 'D' sorts before 'd'.
      if (same_ignoring_case(n, wanted[i]) && (found.empty() || n < found)) {
        found = n;
      }
    }
    closedir(dir);
    if (found.empty()) continue;
    std::string full = path_ + (path_.back() == '/' ? "" : "/") + found;
    index_ = i;
    name_ = full;
    if (load) return file_.open(full, err);
    // Without blocking: opening a FIFO for reading would wait for a writer.
    fd_ = ::open(full.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st;
    if (fd_ < 0) {
      *err = errno_text(full, "cannot open");
      return false;
    }
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
      *err = not_regular(full);
      // fd_ stays open here; the next release() closes it.
      return false;
    }
    size_ = st.st_size;
    return true;
  }
  return false;
}

bool input_source::next_in_archive(std::span<const std::string_view> wanted,
                                   bool load, std::string* err) {
#if KELPO_HAVE_LIBARCHIVE
  struct archive* a = archive_->a;
  struct archive_entry* entry;
  for (;;) {
    int rc = archive_read_next_header(a, &entry);
    if (rc == ARCHIVE_EOF) return false;
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
      *err = path_ + ": cannot read the archive: " + archive_error_string(a);
      return false;
    }
    const char* raw = archive_entry_pathname(entry);
    std::string_view full = raw ? raw : "";
    size_t slash = full.rfind('/');
    std::string_view base =
        slash == std::string_view::npos ? full : full.substr(slash + 1);
    size_t i = 0;
    while (i < wanted.size() && !same_ignoring_case(base, wanted[i])) ++i;
    // The unread data of a member that is not wanted is skipped by the next
    // archive_read_next_header().
    if (i == wanted.size()) continue;
    // The member's path comes from the archive: shown with its odd bytes
    // replaced, so that it cannot drive the terminal.
    name_ = path_ + ":" + printable(full);
    index_ = i;
    if (!load) {
      size_ = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
      return true;
    }
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0) {
      // A size the archive declares past the bound is refused unread.
      if (static_cast<uint64_t>(archive_entry_size(entry)) > largest_member_) {
        *err = name_ + ": " + too_large_;
        return false;
      }
      buffer_.reserve(static_cast<size_t>(archive_entry_size(entry)));
    }
    char chunk[1 << 16];
    for (;;) {
      la_ssize_t n = archive_read_data(a, chunk, sizeof(chunk));
      if (n == 0) break;
      if (n < 0) {
        *err = name_ + ": cannot unpack: " + archive_error_string(a);
        return false;
      }
      // Tested before appending, so buffer_ never grows past the bound, whatever size was
      // declared.
      if (buffer_.size() + static_cast<uint64_t>(n) > largest_member_) {
        *err = name_ + ": " + too_large_;
        return false;
      }
      buffer_.append(chunk, static_cast<size_t>(n));
    }
    // Set only once the whole member is unpacked; after a failure part way, data() does not show
    // the partial bytes.
    in_buffer_ = true;
    index_ = i;
    return true;
  }
#else
  (void)wanted;
  (void)load;
  *err = path_ + ": no archive support";
  return false;
#endif
}

}  // namespace kelpo::callbook
