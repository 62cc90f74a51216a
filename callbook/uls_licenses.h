// Which US license made which row: table `uls_license` (call, usi) of the
// callbook, one entry per row that a license's records fill, keyed by the
// row's call; usi is the license's unique system identifier. Type X rows
// and the rows of other sources have none. It has no index by license: a
// daily set reads it once from end to end (for its few licenses that is
// cheaper than an index that every full import would build). A full import
// writes it; a daily set is applied with it per license, as a full import of
// the whole data would be: a license that moved to another call takes its old
// row with it, and a license's new state replaces the row it made. The service
// and `show` never read it.
#ifndef KELPO_CALLBOOK_ULS_LICENSES_H_
#define KELPO_CALLBOOK_ULS_LICENSES_H_

#include <cstdint>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace kelpo::callbook {

inline constexpr char k_license_table[] = "uls_license";

class license_map {
 public:
  license_map() = default;
  ~license_map() { close(); }
  license_map(const license_map&) = delete;
  license_map& operator=(const license_map&) = delete;

  // Over the callbook being built in `db`, inside its write transaction;
  // makes the table when it is missing.
  bool open(sqlite3* db, std::string* err);
  // Whether the callbook had the table before open() (a callbook built
  // before license identifiers were kept has none).
  bool existed() const { return existed_; }
  // Finalizes the statements; before the connection closes.
  void close();

  // The row of `call` was made by license `usi`.
  bool set(std::string_view call, uint32_t usi, std::string* err);
  // The same for a new callbook, where each call comes once: written in
  // batches, which is several times faster; flush() writes the last one.
  bool add(std::string_view call, uint32_t usi, std::string* err);
  bool flush(std::string* err);
  // The row of `call` is no longer made by a license.
  bool drop(std::string_view call, std::string* err);
  // The license that made the row of `call`; 0 when none.
  bool license_of(std::string_view call, uint32_t* usi, std::string* err);
  // Calls found(usi, call) for every entry, in call order; `call` is valid
  // during the call only.
  template <typename F>
  bool each(F found, std::string* err);

 private:
  bool fail(std::string_view what, std::string* err) const;
  // Moves all_ to the next entry: false at the end (then all_ is reset) or
  // on an error (*err set).
  bool step_all(std::string* err);

  sqlite3* db_ = nullptr;
  bool existed_ = false;
  sqlite3_stmt* set_ = nullptr;
  sqlite3_stmt* drop_ = nullptr;
  sqlite3_stmt* by_call_ = nullptr;
  sqlite3_stmt* all_ = nullptr;
  sqlite3_stmt* batch_ = nullptr;  // inserts k_batch entries
  static constexpr int k_batch = 128;
  struct entry {
    char call[16];
    uint8_t len;
    uint32_t usi;
  };
  entry pending_[k_batch];
  int pending_count_ = 0;
  // The entry all_ stands on, for each().
  uint32_t row_usi_ = 0;
  std::string_view row_call_;
};

template <typename F>
bool license_map::each(F found, std::string* err) {
  err->clear();
  while (step_all(err)) found(row_usi_, row_call_);
  return err->empty();
}

// Copies the table from the callbook open in `from` into the one being
// built in `to`, when `from` has it; used when another source's import
// replaces a callbook and keeps its US rows.
bool copy_license_map(sqlite3* from, sqlite3* to, std::string* err);

}  // namespace kelpo::callbook

#endif  // KELPO_CALLBOOK_ULS_LICENSES_H_
