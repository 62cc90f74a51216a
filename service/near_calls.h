// The index of near calls: the callbook's suggestion index, and the pattern
// index over the same call signs, built in a thread of its own at the start
// and whenever another callbook file appears, so that no request waits for
// a build. Shared by kelpo-service and kelpo-http; owns the build thread,
// its reader and the indexes in use.
#ifndef KELPO_SERVICE_NEAR_CALLS_H_
#define KELPO_SERVICE_NEAR_CALLS_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "callbook/pattern_search.h"
#include "callbook/reader.h"
#include "callbook/suggestions.h"

namespace kelpo::service {

class near_call_index {
 public:
  // `log` gets one line a build, done or failed, from the build thread.
  near_call_index(std::string callbook,
                  std::function<void(const std::string&)> log);
  ~near_call_index();  // stops a build under way and waits for it
  near_call_index(const near_call_index&) = delete;
  near_call_index& operator=(const near_call_index&) = delete;

  // Starts the build thread: it looks at the callbook file once a second
  // and builds for every new file it opens, once (a file that cannot be
  // indexed is not read again and again).
  void start();
  void stop_and_join();

  // The index at hand: the one for the callbook as it is, or while that is
  // being built the one before; null before the first build has finished.
  // Any thread.
  std::shared_ptr<const callbook::suggestion_index> current() const;
  // The pattern index in the same way; it follows the suggestion index it
  // is built from (null until then).
  std::shared_ptr<const callbook::pattern_index> patterns() const;
  // Counts the indexes handed out, so that a caller may keep its copies of
  // current() and patterns() until this changes and take no lock meanwhile.
  uint64_t version() const { return version_.load(std::memory_order_acquire); }

  // A build gives up after this long: a callbook that big gets none. Five
  // million licenses take a few seconds.
  static constexpr int k_build_limit_ms = 120000;

 private:
  void loop();
  void build();

  std::function<void(const std::string&)> log_;
  callbook::reader reader_;
  std::thread thread_;
  mutable std::mutex mutex_;  // guards index_ and the wait
  std::condition_variable wake_;
  std::atomic<bool> stopping_{false};
  std::shared_ptr<const callbook::suggestion_index> index_;
  std::shared_ptr<const callbook::pattern_index> patterns_;
  std::atomic<uint64_t> version_{0};
  uint64_t indexed_generation_ = 0;  // of reader_: the file indexed last
};

}  // namespace kelpo::service

#endif  // KELPO_SERVICE_NEAR_CALLS_H_
