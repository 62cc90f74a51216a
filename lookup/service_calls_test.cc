// The door's calls to the service: the first query, sent with the
// connection before the greeting is read, and the lookup that collects its
// answer.
#include "lookup/service.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "config/configuration.h"
#include "config/run_context.h"
#include "config/text_helpers.h"
#include "host/text_file.h"
#include "lookup/reply_record.h"
#include "testing/board_fixture.h"

namespace kelpo::testing {
namespace {

TEST(service_calls, the_first_query_goes_with_the_connection) {
  const struct {
    const char* name;
    const char* early;  // the text the turn said it would look up
    const char* key;    // the key the lookup then asks for
    size_t requests;
    const char* answer;
  } cases[] = {
      {"the same query collects its answer", "q1aw", "Q1AW", 3, "first"},
      {"another query: the early answer is set aside", "q1aw", "Q2XYZ", 6,
       "second"},
  };
  for (const auto& c : cases) {
    board b;
    b.configure("NO", "NO");
    fake_service s(b.dir.path());
    s.answers = {std::string("first", 6), std::string("second", 7)};
    s.start();
    // A child of its own for each case: the door's connection is a
    // process-wide state made once a run.
    auto lookup = [&] {
      if (chdir(b.dir.path().c_str()) != 0) return 2;
      static text_file config_file;
      if (!read_configuration("kelpo", &config_file, &g_run.config, nullptr)) return 5;
      service_open_early(c.early);
      copy_text(g_lookup_key, sizeof g_lookup_key, c.key);
      if (!service_present()) return 3;
      service_select_drive(g_run.config.cdrom_path[0]);
      service_set_reply_buffer();
      service_query();
      return std::strcmp(reinterpret_cast<const char*>(g_reply_record), c.answer) == 0
                 ? 0
                 : 4;
    };
    EXPECT_EXIT(_exit(lookup()), ::testing::ExitedWithCode(0), "") << c.name;
    auto req = s.requests();
    ASSERT_EQ(req.size(), c.requests) << c.name;
    EXPECT_EQ(req[2].ax, 3) << c.name;
    EXPECT_EQ(req[2].key, std::string("Q1AW", 5)) << c.name;
    EXPECT_EQ(req.back().key, std::string(c.key) + std::string(1, '\0')) << c.name;
  }
}

}  // namespace
}  // namespace kelpo::testing
