// What SQLite reports on a callbook, in the sysop's words: "not a
// callbook", "cannot be read: permission denied", rather than SQLite's
// "file is not a database" or "unable to open database file". Shared by
// kelpo-board --check, kelpo-callbook and kelpo-service.
#ifndef KELPO_CALLBOOK_SQLITE_WORDS_H_
#define KELPO_CALLBOOK_SQLITE_WORDS_H_

#include <sqlite3.h>

#include <string>

namespace kelpo::callbook {

// SQLite's result `code` (primary or extended) and its message `said`: the
// message is kept, in brackets, only where the code alone says too little.
std::string sqlite_fault(int code, const std::string& said);
// The same for the last failure on `db`; a null `db` is out of memory.
std::string sqlite_fault(sqlite3* db);

// What stops the file at `path` itself from being read: "does not exist",
// "is a folder, not a file", "cannot be read: permission denied"; empty
// when it opens for reading.
std::string file_fault(const std::string& path);

// A failure to open or stat a file with errno `e`, in the same words.
std::string errno_fault(int e);

// file_fault when the file has one, else sqlite_fault(db): for a failure
// of SQLite on the callbook at `path`.
std::string callbook_fault(const std::string& path, sqlite3* db);

}  // namespace kelpo::callbook

#endif  // KELPO_CALLBOOK_SQLITE_WORDS_H_
