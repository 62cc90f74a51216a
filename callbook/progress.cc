#include "callbook/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace kelpo::callbook {

std::string with_thousands(uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

int terminal_columns() {
  struct winsize ws {};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) {
    return ws.ws_col;
  }
  return 80;
}

void progress_meter::begin(std::string_view phase, uint64_t total,
                           double share) {
  if (in_phase_) end();
  const auto now = std::chrono::steady_clock::now();
  if (!started_ || share <= 0) {
    started_ = share > 0;
    job_start_ = now;
    done_share_ = 0;
  }
  in_phase_ = true;
  phase_ = phase;
  total_ = total;
  share_ = std::clamp(share, 0.0, 1.0);
  calls_ = 0;
  phase_start_ = now;
  last_draw_ = now - std::chrono::seconds(1);
  if (enabled_) draw(0, 0, true);
}

void progress_meter::end() {
  if (in_phase_) done_share_ = std::min(1.0, done_share_ + share_);
  in_phase_ = false;
  if (enabled_ && shown_) {
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
  }
  shown_ = false;
}

std::string progress_meter::line(std::string_view phase, double fraction,
                                 uint64_t records, std::string_view rate,
                                 std::string_view left, int columns) {
  const size_t width = columns > 1 ? static_cast<size_t>(columns - 1) : 0;
  char percent[8];
  std::snprintf(percent, sizeof(percent), "%3d%%",
                static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100));
  // The figures get as much room as they take in an import of up to 99
  // million records at up to 9.9 million a second with up to 99:59 left,
  // blanks before each, so the bar keeps its width while they grow.
  const auto padding = [](std::string_view text, size_t room) {
    return std::string(room > text.size() ? room - text.size() : 0, ' ');
  };
  const std::string shown_records = with_thousands(records);
  const std::string shown_rate(rate.empty() ? "-" : rate);
  const std::string shown_left(left.empty() ? "-:--" : left);
  const std::string tail = std::string(" ") + percent + "  " +
                           padding(shown_records, 10) + shown_records +
                           " records  " + padding(shown_rate, 9) +
                           padding(shown_left, 5) + shown_rate + "/s  " +
                           shown_left + " left";
  const std::string short_tail = std::string(" ") + percent + "  " +
                                 padding(shown_left, 5) + shown_left + " left";
  // The phase and the bar take what the figures leave; on a narrow
  // terminal the records and the rate go first, then the bar.
  std::string head(phase.substr(0, 24));
  for (const std::string* t : {&tail, &short_tail}) {
    const size_t fixed = head.size() + 3 + t->size();  // " [" and "]"
    if (fixed + 10 > width && t == &tail) continue;
    std::string out = head;
    if (fixed + 10 <= width) {
      const size_t bar = std::min<size_t>(width - fixed, 50);
      const size_t filled = static_cast<size_t>(std::clamp(fraction, 0.0, 1.0) *
                                                static_cast<double>(bar));
      out += " [" + std::string(filled, '#') + std::string(bar - filled, '.') +
             "]";
    }
    out += *t;
    out.resize(std::min(out.size(), width));
    return out;
  }
  return {};
}

void progress_meter::draw(uint64_t done, uint64_t records, bool force) {
  const auto now = std::chrono::steady_clock::now();
  if (!force && now - last_draw_ < std::chrono::milliseconds(100)) return;
  last_draw_ = now;
  const double in_phase =
      total_ == 0 ? 0.0
                  : static_cast<double>(done > total_ ? total_ : done) /
                        static_cast<double>(total_);
  const double fraction =
      share_ > 0 ? std::min(1.0, done_share_ + share_ * in_phase) : in_phase;
  const double phase_seconds =
      std::chrono::duration<double>(now - phase_start_).count();
  const double job_seconds =
      std::chrono::duration<double>(now - job_start_).count();
  std::string rate, left;
  if (phase_seconds > 0.2 && records > 0) {
    rate = with_thousands(static_cast<uint64_t>(records / phase_seconds));
  }
  if (job_seconds > 0.5 && fraction > 0.005) {
    const long secs =
        static_cast<long>(job_seconds * (1.0 - fraction) / fraction + 0.5);
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%ld:%02ld", secs / 60, secs % 60);
    left = buf;
  }
  const std::string text =
      line(phase_, fraction, records, rate, left, terminal_columns());
  std::fprintf(stderr, "\r%s\x1b[K", text.c_str());
  std::fflush(stderr);
  shown_ = true;
}

}  // namespace kelpo::callbook
