// The rows an import has read, kept in memory until its input is done and
// then written in call order, the last row of a call winning. Each row's
// texts are packed into an arena, each ended by a zero byte (callbook texts
// in CP437 hold none).
#ifndef KELPO_CALLBOOK_ROW_STORE_H_
#define KELPO_CALLBOOK_ROW_STORE_H_

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "callbook/byte_arena.h"
#include "callbook/progress.h"
#include "callbook/record.h"
#include "callbook/schema.h"
#include "callbook/writer.h"

namespace kelpo::callbook {

class row_store {
 public:
  // Keeps a copy of a row: k_column_count texts, the call first.
  void add(const std::string* cells) {
    packed_.clear();
    for (int c = 0; c < k_column_count; ++c) {
      packed_ += cells[c];
      packed_.push_back('\0');
    }
    rows_.push_back(arena_.store(packed_));
  }
  size_t size() const { return rows_.size(); }

  // Sorts the rows by call; rows of one call keep the order they came in.
  void sort() {
    std::stable_sort(rows_.begin(), rows_.end(),
                     [](const char* a, const char* b) {
                       return std::string_view(a) < std::string_view(b);
                     });
  }
  // After sort(): whether row i is the last of its call, the one to write.
  bool last_of_call(size_t i) const {
    return i + 1 >= rows_.size() ||
           std::string_view(rows_[i]) != std::string_view(rows_[i + 1]);
  }
  // The texts of row i, valid while the store lives.
  void texts(size_t i, row_texts* out) const {
    const char* p = rows_[i];
    for (int c = 0; c < k_column_count; ++c) {
      const size_t n = std::strlen(p);
      (*out)[c] = std::string_view(p, n);
      p += n + 1;
    }
  }

  // Sorts the rows and writes the last row of each call to `writer`,
  // counting the rows written and the earlier rows of a call left out, and
  // calling `each` with the texts of every row written.
  template <typename Each>
  bool write(callbook_writer* writer, progress_meter* progress, long* written,
             long* replaced, Each each, std::string* err) {
    sort();
    progress->begin("writing callbook", size(), 0.7);
    row_texts row;
    for (size_t i = 0; i < size(); ++i) {
      if (!last_of_call(i)) {
        ++*replaced;
        continue;
      }
      texts(i, &row);
      if (!writer->add_row(row, err)) return false;
      ++*written;
      each(row);
      progress->update(i, *written);
    }
    progress->end();
    return true;
  }

 private:
  byte_arena arena_;
  std::vector<const char*> rows_;
  std::string packed_;
};

}  // namespace kelpo::callbook

#endif  // KELPO_CALLBOOK_ROW_STORE_H_
