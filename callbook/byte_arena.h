// Storage for many short texts of an import: copies that stay at the same
// address until the arena goes, in large blocks that are never moved, so
// that growing never copies what is already stored.
#ifndef KELPO_CALLBOOK_BYTE_ARENA_H_
#define KELPO_CALLBOOK_BYTE_ARENA_H_

#include <algorithm>
#include <cstdint>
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

  // The same, for an arena used only this way: the copy is named by a 32-bit
  // reference (half the size of a pointer), for `bytes` of at most 16 MiB
  // in an arena of at most 4 GiB; k_no_ref when either is exceeded.
  static constexpr uint32_t k_no_ref = UINT32_MAX;
  uint32_t store_ref(std::string_view bytes) {
    if (bytes.size() > k_block) return k_no_ref;
    if (bytes.size() > capacity_ - used_ && blocks_.size() >= k_most_blocks) {
      return k_no_ref;
    }
    const char* p = store(bytes);
    return static_cast<uint32_t>((blocks_.size() - 1) << k_block_bits) |
           static_cast<uint32_t>(p - blocks_.back().get());
  }
  const char* at(uint32_t ref) const {
    return blocks_[ref >> k_block_bits].get() + (ref & (k_block - 1));
  }

 private:
  static constexpr int k_block_bits = 24;
  static constexpr size_t k_block = size_t{1} << k_block_bits;  // 16 MiB
  static constexpr size_t k_most_blocks = size_t{1} << (32 - k_block_bits);
  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t used_ = 0;
  size_t capacity_ = 0;
};

}  // namespace kelpo::callbook

#endif  // KELPO_CALLBOOK_BYTE_ARENA_H_
