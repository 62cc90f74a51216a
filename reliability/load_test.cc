// A short run of kelpo-load: doors at a time against a service with a
// single thread, while idle, slow and stuck callers hold connections. Every
// turn must match the callbook and the service must end with the
// descriptors it had before. The full run is reliability/run-load.
#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "testing/run_program.h"

namespace kelpo::reliability {
namespace {

using testing::bin_path;

TEST(load, doors_and_stalled_callers_against_one_service_thread) {
  // One thread serves everybody: a caller that could hold it up would stop
  // every door.
  const testing::run_result r = testing::run_program(
      {bin_path("kelpo-load"), "--doors", "20", "--seconds", "3", "--warmup",
       "1", "--idle", "100", "--slow", "4", "--stuck", "4", "--calls", "2000",
       "--sample", "200", "--threads", "1"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("result: pass"), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.out.find(", errors: 0\n"), std::string::npos) << r.out;
  std::cout << r.out;
}

}  // namespace
}  // namespace kelpo::reliability
