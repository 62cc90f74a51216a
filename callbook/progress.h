// The progress display of an import on standard error: on a terminal one
// line, redrawn in place a few times a second, with the phase, a bar, the
// records done, their rate and the time left for the whole import; as wide
// as the terminal (80 columns when it cannot be asked), never wider, so
// that it never wraps. Elsewhere nothing (the caller prints a summary at
// the end).
#ifndef KELPO_CALLBOOK_PROGRESS_H_
#define KELPO_CALLBOOK_PROGRESS_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelpo::callbook {

class progress_meter {
 public:
  // `enabled`: draw the line (normally isatty(2)).
  explicit progress_meter(bool enabled) : enabled_(enabled) {}
  ~progress_meter() { end(); }
  progress_meter(const progress_meter&) = delete;
  progress_meter& operator=(const progress_meter&) = delete;

  // Starts a phase of `total` units of work (bytes read, rows written) that
  // is `share` of the whole import (the shares of an import's phases add up
  // to 1). The bar and the time left are the whole import's: the time since
  // its first phase began, stretched by the share still to do. A phase with
  // no share (0) is shown as a whole of its own.
  void begin(std::string_view phase, uint64_t total, double share = 0);
  // `done` units and `records` records of the phase are done. Cheap enough
  // to call for every record.
  void update(uint64_t done, uint64_t records) {
    if (!enabled_ || (++calls_ & 1023) != 0) return;
    draw(done, records, false);
  }
  // The same for work that reports seldom (a download's bytes): drawn at
  // once, at most ten times a second.
  void update_now(uint64_t done, uint64_t records) {
    if (enabled_) draw(done, records, false);
  }
  // Ends the phase and clears the line.
  void end();

  // The line drawn for a terminal of `columns` columns: the phase, a bar and
  // the percentage of `fraction` done, the records and their rate, and the
  // time left; at most columns - 1 characters (the last column would wrap
  // on some terminals): a narrow terminal loses the records and the rate,
  // then the bar. Empty texts for rate or left are shown as "-".
  static std::string line(std::string_view phase, double fraction,
                          uint64_t records, std::string_view rate,
                          std::string_view left, int columns);

 private:
  void draw(uint64_t done, uint64_t records, bool force);

  bool enabled_;
  bool shown_ = false;
  bool in_phase_ = false;
  uint64_t calls_ = 0;
  uint64_t total_ = 0;
  double share_ = 0;
  double done_share_ = 0;  // of the phases ended
  std::string phase_;
  bool started_ = false;
  std::chrono::steady_clock::time_point job_start_;
  std::chrono::steady_clock::time_point phase_start_;
  std::chrono::steady_clock::time_point last_draw_;
};

// The width of the terminal on standard error, or 80 when it cannot be
// asked.
int terminal_columns();

// 1234567 as "1,234,567".
std::string with_thousands(uint64_t n);

}  // namespace kelpo::callbook

#endif  // KELPO_CALLBOOK_PROGRESS_H_
