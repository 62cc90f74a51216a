#include "callbook/sqlite_words.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/log_line.h"

namespace kelpo::callbook {

std::string sqlite_fault(int code, const std::string& said) {
  switch (code & 0xff) {
    case SQLITE_NOTADB:
      return "not a callbook: it is not an SQLite file";
    case SQLITE_CORRUPT:
      return "damaged: SQLite finds it corrupt; import the license data again";
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return "busy: another program holds it; try again";
    case SQLITE_NOMEM:
      return "cannot be read: out of memory";
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return "cannot be read: permission denied";
    case SQLITE_ERROR:
      // The statements are the callbook's own: what fails them is a file
      // of another layout.
      if (said.find("no such table") != std::string::npos)
        return "not a callbook: it has no table of the callbook's (" + said +
               ")";
      return "not a callbook (" + said + ")";
  }
  return "cannot be read (" + said + ")";
}

std::string sqlite_fault(sqlite3* db) {
  if (db == nullptr) return sqlite_fault(SQLITE_NOMEM, "");
  return sqlite_fault(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
}

std::string errno_fault(int e) {
  if (e == ENOENT) return "does not exist";
  if (e == EACCES || e == EPERM) return "cannot be read: permission denied";
  std::string why = common::system_error(e);
  if (!why.empty() && why[0] >= 'A' && why[0] <= 'Z')
    why[0] = static_cast<char>(why[0] - 'A' + 'a');
  return "cannot be read: " + why;
}

std::string file_fault(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno_fault(errno);
  struct stat st;
  bool folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  ::close(fd);
  return folder ? "is a folder, not a file" : "";
}

std::string callbook_fault(const std::string& path, sqlite3* db) {
  std::string why = file_fault(path);
  return why.empty() ? sqlite_fault(db) : why;
}

}  // namespace kelpo::callbook
