// Environment switches read by the runtime's subsystems.
#pragma once

#include <cstdlib>
#include <cstring>

// True when the environment variable `name` is set to exactly `value`.
inline bool env_is(const char *name, const char *value) {
  const char *v = std::getenv(name);
  return v && std::strcmp(v, value) == 0;
}
