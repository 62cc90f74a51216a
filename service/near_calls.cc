#include "service/near_calls.h"

#include <chrono>
#include <cstdio>
#include <utility>

#include "common/log_line.h"

namespace kelpo::service {

near_call_index::near_call_index(std::string callbook,
                                 std::function<void(const std::string&)> log)
    : log_(std::move(log)), reader_(std::move(callbook)) {
  reader_.set_stop_flag(&stopping_);
}

near_call_index::~near_call_index() { stop_and_join(); }

void near_call_index::start() {
  thread_ = std::thread([this] { loop(); });
}

void near_call_index::stop_and_join() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_.store(true);
  }
  wake_.notify_all();
  thread_.join();
}

std::shared_ptr<const callbook::suggestion_index> near_call_index::current()
    const {
  std::lock_guard<std::mutex> lock(mutex_);
  return index_;
}

std::shared_ptr<const callbook::pattern_index> near_call_index::patterns()
    const {
  std::lock_guard<std::mutex> lock(mutex_);
  return patterns_;
}

void near_call_index::build() {
  const int64_t started = common::monotonic_ms();
  auto index = std::make_shared<callbook::suggestion_index>();
  std::string err;
  if (!callbook::suggestion_index::build(reader_, k_build_limit_ms, &stopping_,
                                         index.get(), &err)) {
    // The index before stays in use: still the best guess.
    if (!stopping_.load()) log_("warning: no suggestions: " + err);
    return;
  }
  char figures[96];
  std::snprintf(figures, sizeof figures, "%zu call signs in %.1f s, %.0f MB",
                index->size(), (common::monotonic_ms() - started) / 1000.0,
                index->memory_bytes() / 1e6);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    index_ = index;
  }
  version_.fetch_add(1, std::memory_order_release);
  log_(std::string("suggestions ready: ") + figures);

  // The pattern index over the same call signs comes second, so that
  // suggestions need not wait for it; until it is there, the one before
  // answers patterns.
  const int64_t patterns_started = common::monotonic_ms();
  auto patterns = std::make_shared<callbook::pattern_index>();
  if (!callbook::pattern_index::build(index, &stopping_, patterns.get())) {
    return;  // stopped
  }
  std::snprintf(figures, sizeof figures, "%.1f s, %.0f MB more",
                (common::monotonic_ms() - patterns_started) / 1000.0,
                patterns->memory_bytes() / 1e6);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    patterns_ = std::move(patterns);
  }
  version_.fetch_add(1, std::memory_order_release);
  log_(std::string("patterns ready: ") + figures);
}

void near_call_index::loop() {
  while (!stopping_.load()) {
    if (reader_.refresh() && reader_.generation() != indexed_generation_) {
      indexed_generation_ = reader_.generation();
      build();
    }
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait_for(lock, std::chrono::seconds(1),
                   [this] { return stopping_.load(); });
  }
}

}  // namespace kelpo::service
