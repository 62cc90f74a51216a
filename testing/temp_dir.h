// Test support: a temporary folder that removes itself, and small file
// helpers for building board folders and fixtures inside it.
#ifndef KELPO_TESTING_TEMP_DIR_H_
#define KELPO_TESTING_TEMP_DIR_H_

#include <string>
#include <string_view>

namespace kelpo::testing {

class temp_dir {
 public:
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string file(std::string_view name) const;
  // Writes `bytes` to path() + "/" + name, creating folders on the way.
  std::string write(std::string_view name, std::string_view bytes) const;

 private:
  std::string path_;
};

// The whole content of a file; empty when it cannot be read.
std::string read_file(const std::string& path);
// Writes a file, creating folders on the way; fails the test on error.
void write_file(const std::string& path, std::string_view bytes);
bool file_exists(const std::string& path);

}  // namespace kelpo::testing

#endif  // KELPO_TESTING_TEMP_DIR_H_
