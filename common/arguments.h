// Reading a command line, the one way every program that is not the door
// does it: options "--name VALUE" or "--name=VALUE", flags "--name", and the
// words between them. Each program keeps its own wording of a mistake; the
// reader only reads. Owns copies of the arguments.
#ifndef KELPO_COMMON_ARGUMENTS_H_
#define KELPO_COMMON_ARGUMENTS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelpo::common {

class argument_reader {
 public:
  explicit argument_reader(std::vector<std::string> args)
      : args_(std::move(args)) {}
  argument_reader(int argc, char** argv, int first = 1);

  // Takes the next argument into *arg; false at the end. An argument
  // "--name=value" is taken as "--name", its value kept for value().
  bool next(std::string* arg);
  // Whether the argument just taken carried "=value".
  bool has_inline_value() const { return inline_; }
  // The argument last taken by next(), as it was given ("--name=value").
  const std::string& given() const { return args_[given_]; }
  // The value of the option just taken: the text after its '=', or else
  // the next argument, which is then taken. False when there is none.
  bool value(std::string* out);
  // The arguments not taken yet, taken all at once (after "--").
  std::vector<std::string> rest();
  // The arguments as given, and how many are taken.
  const std::vector<std::string>& all() const { return args_; }
  size_t taken() const { return next_; }

 private:
  std::vector<std::string> args_;
  size_t next_ = 0;
  size_t given_ = 0;
  bool inline_ = false;
  std::string inline_value_;
};

// `text` as a whole number in `base` (8, 10 or 16) from `low` to `high`:
// digits only, no sign, no blank, not empty. False otherwise.
bool parse_number(std::string_view text, int base, uint64_t low, uint64_t high,
                  uint64_t* out);
// The same into an int.
bool parse_number(std::string_view text, int base, int low, int high,
                  int* out);

}  // namespace kelpo::common

#endif  // KELPO_COMMON_ARGUMENTS_H_
