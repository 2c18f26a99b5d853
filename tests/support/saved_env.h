// Restores one environment variable of this process when it goes out of
// scope (unset again when it was not set).
#pragma once

#include <cstdlib>
#include <string>

namespace kelvantor::test {

class SavedEnv {
 public:
  explicit SavedEnv(const char *name) : name_(name) {
    if (const char *v = std::getenv(name)) value_ = v, had_ = true;
  }
  ~SavedEnv() {
    if (had_)
      setenv(name_.c_str(), value_.c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  SavedEnv(const SavedEnv &) = delete;
  SavedEnv &operator=(const SavedEnv &) = delete;

 private:
  std::string name_, value_;
  bool had_ = false;
};

}  // namespace kelvantor::test
