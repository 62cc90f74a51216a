// The test board the fault and security tests share: the directory on, a
// note for Q1ABC, and a callbook holding Q1ABC; with the door's exact output
// for a lookup of it, with and without the service.
#ifndef KELPO_RELIABILITY_Q1ABC_BOARD_H_
#define KELPO_RELIABILITY_Q1ABC_BOARD_H_

#include <string>

#include "reliability/support.h"
#include "testing/board_fixture.h"

namespace kelpo::reliability {

// The report of Q1ABC on the test board, with the directory's note.
inline const std::string k_report = testing::crlf(
    "\nQ1ABC   E\nALDEN WHITCOMBE \n\nTestland\nDir Local note\n<B4>\n");
// No service to answer: the door goes on with the directory alone.
inline const std::string k_directory_only =
    testing::crlf("Dir Local note\n<B4>\n");

// Sets `b` up as the shared board, its callbook at `callbook`.
inline bool make_q1abc_board(const testing::board& b, const std::string& callbook,
                             std::string* err) {
  b.configure("YES", "NO");
  b.directory({{"Q1ABC", 0}}, {"Local note"});
  return make_callbook(callbook,
                       {{{"call", "Q1ABC"},
                         {"class", "E"},
                         {"first_name", "ALDEN"},
                         {"last_name", "WHITCOMBE"}}},
                       err);
}

}  // namespace kelpo::reliability

#endif  // KELPO_RELIABILITY_Q1ABC_BOARD_H_
