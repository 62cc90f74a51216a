// Storage for many short texts of an import: copies that stay at the same
// address until the arena goes, in large blocks that are never moved, so
// that growing never copies what is already stored.
#ifndef KELPO_CALLBOOK_BYTE_ARENA_H_
#define KELPO_CALLBOOK_BYTE_ARENA_H_

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace kelpo::callbook {

class byte_arena {
 public:
  byte_arena() = default;
  byte_arena(const byte_arena&) = delete;
  byte_arena& operator=(const byte_arena&) = delete;

  // A copy of `bytes`.
  const char* store(std::string_view bytes) {
    if (bytes.size() > capacity_ - used_) {
      capacity_ = std::max(k_block, bytes.size());
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(capacity_));
      used_ = 0;
    }
    char* p = blocks_.back().get() + used_;
    if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
    used_ += bytes.size();
    return p;
  }

 private:
  static constexpr size_t k_block = size_t{16} << 20;
  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t used_ = 0;
  size_t capacity_ = 0;
};

}  // namespace kelpo::callbook

#endif  // KELPO_CALLBOOK_BYTE_ARENA_H_
