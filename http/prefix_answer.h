// What kelpo-http tells of a call's prefix, as the door's zone line does:
// the entity from the board's countrys, the zones from its zones file, and
// from the board's locator the short-path heading and the distance. The
// door's own readers and rules answer, their answers kept by the key's
// first five characters until a new countrys or zones replaces the old
// (looked at on every request).
#ifndef KELPO_HTTP_PREFIX_ANSWER_H_
#define KELPO_HTTP_PREFIX_ANSWER_H_

#include <string>
#include <string_view>

namespace kelpo::http {

// Where the board's files are, read once at start from its KELPO.CFG
// (setting 4, the folder of countrys and zones) and system file (the
// locator, and the board's own call, $O).
struct board_place {
  std::string callbook_folder;  // ends in '/'; empty: no board given
  std::string locator;          // empty: none
  std::string board_call;
};

// Reads the board folder's settings; false with the reason in *err.
bool load_board_place(const std::string& board_dir, board_place* out,
                      std::string* err);

struct prefix_answer {
  std::string entity;  // CP437; empty when countrys names none
  bool zones = false;
  int cq = 0, itu = 0;
  std::string continent;
  bool beam = false;  // heading and distance
  int heading = 0;    // whole degrees, 0 to 359
  long km = 0;
};

// The answer for `key` (upper-cased as the door does): nothing for a key
// not shaped like a call sign or a board not given; heading and distance
// only with a locator and for an entity other than the board call's.
prefix_answer prefix_answer_for(const board_place& board, std::string_view key);

}  // namespace kelpo::http

#endif  // KELPO_HTTP_PREFIX_ANSWER_H_
