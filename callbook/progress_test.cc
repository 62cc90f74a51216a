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
