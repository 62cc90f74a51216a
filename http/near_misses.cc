#include "http/near_misses.h"

#include <chrono>
#include <utility>

namespace kelpo::http {

near_misses::near_misses(std::string callbook,
                         std::function<void(const std::string&)> log)
    : callbook_(std::move(callbook)), log_(std::move(log)), watch_(callbook_) {}

near_misses::~near_misses() {
  stop_ = true;
  std::thread t;
  {
    std::lock_guard<std::mutex> lock(mu_);
    t = std::move(builder_);
  }
  if (t.joinable()) t.join();
}

std::shared_ptr<const callbook::suggestion_index> near_misses::current() {
  std::lock_guard<std::mutex> lock(mu_);
  watch_.refresh();
  if (watch_.available() && watch_.generation() != built_for_ && !building_ &&
      !stop_) {
    // The thread before has ended: it clears building_ last.
    if (builder_.joinable()) builder_.join();
    built_for_ = watch_.generation();
    building_ = true;
    builder_ = std::thread(&near_misses::build, this);
  }
  return index_;
}

void near_misses::build() {
  const auto start = std::chrono::steady_clock::now();
  // A reader of its own: watch_ stays free for requests meanwhile.
  callbook::reader r(callbook_);
  auto index = std::make_shared<callbook::suggestion_index>();
  std::string err;
  const bool ok = callbook::suggestion_index::build(r, k_build_limit_ms,
                                                    &stop_, index.get(), &err);
  const long ms = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - start)
          .count());
  if (ok) {
    log_("suggestions ready: " + std::to_string(index->size()) +
         " call signs, " + std::to_string(index->memory_bytes() >> 20) +
         " MB, built in " + std::to_string(ms) + " ms");
  } else if (!stop_) {
    log_("warning: no suggestions for this callbook: " + err);
  }
  std::lock_guard<std::mutex> lock(mu_);
  // A failed build leaves the last index in use: still the best guess.
  if (ok) index_ = std::move(index);
  building_ = false;
}

}  // namespace kelpo::http
