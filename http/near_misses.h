// Near misses for kelpo-http: the callbook's suggestion index, built in a
// thread of its own when the callbook file changes, so that no request
// waits for a build. Owns the index, the build thread and the reader that
// watches the file.
#ifndef KELPO_HTTP_NEAR_MISSES_H_
#define KELPO_HTTP_NEAR_MISSES_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "callbook/reader.h"
#include "callbook/suggestions.h"

namespace kelpo::http {

class near_misses {
 public:
  // `log` gets one line per build (done or failed); it may be called from
  // the build thread.
  near_misses(std::string callbook, std::function<void(const std::string&)> log);
  ~near_misses();  // stops a build under way and waits for it
  near_misses(const near_misses&) = delete;
  near_misses& operator=(const near_misses&) = delete;

  // The index at hand: the one for the callbook as it is, or while that is
  // being built the one before (null before the first build has finished).
  // Starts a build when a new callbook file has been opened since the last.
  // Costs one stat() when nothing changed. Any thread.
  std::shared_ptr<const callbook::suggestion_index> current();

  // A build gives up after this long: a callbook that big gets none.
  static constexpr int k_build_limit_ms = 120000;

 private:
  void build();

  std::string callbook_;
  std::function<void(const std::string&)> log_;
  std::mutex mu_;  // guards everything below
  callbook::reader watch_;
  uint64_t built_for_ = 0;  // watch_'s generation last built (or building)
  bool building_ = false;
  std::shared_ptr<const callbook::suggestion_index> index_;
  std::thread builder_;
  std::atomic<bool> stop_{false};
};

}  // namespace kelpo::http

#endif  // KELPO_HTTP_NEAR_MISSES_H_
