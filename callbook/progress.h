// The progress display of an import on standard error: on a terminal a bar
// with the records done, their rate and the time left, redrawn a few times
// a second; elsewhere nothing (the caller prints a summary at the end).
#ifndef KELPO_CALLBOOK_PROGRESS_H_
#define KELPO_CALLBOOK_PROGRESS_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelpo::callbook {

class progress_meter {
 public:
  // `enabled`: draw the bar (normally isatty(2)).
  explicit progress_meter(bool enabled) : enabled_(enabled) {}
  ~progress_meter() { end(); }
  progress_meter(const progress_meter&) = delete;
  progress_meter& operator=(const progress_meter&) = delete;

  // Starts a phase of `total` units of work (bytes read, rows written).
  void begin(std::string_view phase, uint64_t total);
  // `done` units and `records` records of the phase are done. Cheap enough
  // to call for every record.
  void update(uint64_t done, uint64_t records) {
    if (!enabled_ || (++calls_ & 1023) != 0) return;
    draw(done, records, false);
  }
  // Clears the bar.
  void end();

 private:
  void draw(uint64_t done, uint64_t records, bool force);

  bool enabled_;
  bool shown_ = false;
  uint64_t calls_ = 0;
  uint64_t total_ = 0;
  std::string phase_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_;
};

// 1234567 as "1,234,567".
std::string with_thousands(uint64_t n);

}  // namespace kelpo::callbook

#endif  // KELPO_CALLBOOK_PROGRESS_H_
