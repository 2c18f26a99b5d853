// Names under the temporary folder of this run: $TMPDIR when set (the test
// command gives every run its own and removes it afterwards), else /tmp.
#pragma once

#include <cstdlib>
#include <string>

namespace kelvantor::test {

// "<temporary folder>/<name>"; `name` may end in the XXXXXX of mkdtemp or
// mkstemp, and the result's data() is the writable template they take.
inline std::string temp_path(const std::string &name) {
  const char *dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/" + name;
}

}  // namespace kelvantor::test
