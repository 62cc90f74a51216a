#include "callbook/progress.h"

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

void progress_meter::begin(std::string_view phase, uint64_t total) {
  phase_ = phase;
  total_ = total;
  calls_ = 0;
  start_ = std::chrono::steady_clock::now();
  last_draw_ = start_ - std::chrono::seconds(1);
  if (enabled_) draw(0, 0, true);
}

void progress_meter::end() {
  if (enabled_ && shown_) {
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
  }
  shown_ = false;
}

void progress_meter::draw(uint64_t done, uint64_t records, bool force) {
  const auto now = std::chrono::steady_clock::now();
  if (!force && now - last_draw_ < std::chrono::milliseconds(100)) return;
  last_draw_ = now;
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  constexpr int k_width = 24;
  const double fraction =
      total_ == 0 ? 0.0
                  : static_cast<double>(done > total_ ? total_ : done) /
                        static_cast<double>(total_);
  char bar[k_width + 1];
  const int filled = static_cast<int>(fraction * k_width);
  for (int i = 0; i < k_width; ++i) bar[i] = i < filled ? '#' : '.';
  bar[k_width] = '\0';
  std::string rate = "-";
  std::string left = "-:--";
  if (elapsed > 0.2 && done > 0) {
    rate = with_thousands(static_cast<uint64_t>(records / elapsed));
    const double remaining =
        elapsed * (1.0 - fraction) / (fraction > 0 ? fraction : 1.0);
    const long secs = static_cast<long>(remaining + 0.5);
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%ld:%02ld", secs / 60, secs % 60);
    left = buf;
  }
  std::fprintf(stderr, "\r%-18s [%s] %3d%%  %s records  %s/s  %s left\x1b[K",
               phase_.c_str(), bar, static_cast<int>(fraction * 100),
               with_thousands(records).c_str(), rate.c_str(), left.c_str());
  std::fflush(stderr);
  shown_ = true;
}

}  // namespace kelpo::callbook
