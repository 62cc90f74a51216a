#include "callbook/progress.h"

#include <gtest/gtest.h>

#include <string>

namespace kelpo::callbook {
namespace {

TEST(progress, the_line_fits_the_terminal_and_keeps_the_time_left) {
  const struct {
    int columns;
    bool has_records;  // wide enough for the records and their rate
    bool has_bar;
  } cases[] = {
      {200, true, true}, {80, true, true},   {60, false, true},
      {45, false, true}, {30, false, false}, {12, false, false},
      {1, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.columns);
    const std::string line = progress_meter::line(
        "reading EN.dat", 0.5, 1234567, "250,000", "1:05", c.columns);
    EXPECT_LE(static_cast<int>(line.size()),
              c.columns - 1 < 0 ? 0 : c.columns - 1);
    EXPECT_EQ(line.find("1,234,567 records") != std::string::npos,
              c.has_records)
        << line;
    EXPECT_EQ(line.find("[###") != std::string::npos, c.has_bar) << line;
    if (c.columns >= 40) {
      EXPECT_NE(line.find(" 50%"), std::string::npos) << line;
      EXPECT_NE(line.find("1:05 left"), std::string::npos) << line;
    }
  }
  // Within a phase the bar keeps its width and place while the figures grow,
  // at 80 columns as on a wide terminal.
  const struct {
    double fraction;
    uint64_t records;
    const char* rate;
    const char* left;
  } growing[] = {
      {0.0, 0, "", ""},
      {0.01, 950, "9,500", "12:40"},
      {0.2, 120000, "240,000", "3:05"},
      {0.9, 12345678, "1,234,567", "0:04"},
  };
  for (int columns : {80, 132}) {
    for (const char* phase : {"reading EN.dat", "writing callbook"}) {
      size_t open = std::string::npos, close = std::string::npos;
      for (const auto& g : growing) {
        const std::string line = progress_meter::line(
            phase, g.fraction, g.records, g.rate, g.left, columns);
        SCOPED_TRACE(line);
        EXPECT_NE(line.find(" records "), std::string::npos);
        if (open == std::string::npos) {
          open = line.find(" [");
          close = line.find(']');
          ASSERT_NE(open, std::string::npos);
          EXPECT_GE(close - open - 2, 10u);
        }
        EXPECT_EQ(line.find(" ["), open);
        EXPECT_EQ(line.find(']'), close);
      }
    }
  }

  // The bar is the whole import's share done, and never overflows.
  const std::string done =
      progress_meter::line("writing callbook", 1.7, 10, "", "", 80);
  EXPECT_NE(done.find("100%"), std::string::npos) << done;
  EXPECT_EQ(done.find('.'), std::string::npos) << done;
  EXPECT_NE(done.find("-/s  -:-- left"), std::string::npos) << done;
  EXPECT_GT(terminal_columns(), 0);
}

}  // namespace
}  // namespace kelpo::callbook
