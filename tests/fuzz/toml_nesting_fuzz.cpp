// The TOML nesting bound against the library itself: the file reader refuses
// exactly the texts the bound refuses, and the value it builds from any other
// text nests no deeper than the bound allows (tables from headers and dotted
// keys, arrays, inline tables). A text the bound misjudges runs the parser's
// stack out under the sanitizers or aborts here; a syntax error the library
// recovered from by scanning on could loop or recurse without end.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include <toml.hpp>

#include "config/toml_read.h"

namespace fs = std::filesystem;

namespace {

// Containers from the document root down to the deepest value.
size_t nesting_below(const toml::value& v) {
  size_t deepest = 0;
  if (v.is_table()) {
    for (const auto& [key, child] : v.as_table()) {
      const size_t d = child.is_table() || child.is_array() ? 1 + nesting_below(child) : 0;
      if (d > deepest) deepest = d;
    }
  } else if (v.is_array()) {
    for (const toml::value& child : v.as_array()) {
      const size_t d = child.is_table() || child.is_array() ? 1 + nesting_below(child) : 0;
      if (d > deepest) deepest = d;
    }
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace read = KelvantorV4::config_read;
  static const fs::path file = [] {
    const char* env = std::getenv("KELVANTOR_FUZZ_WORK");
    const fs::path dir = (env && *env ? fs::path(env) : fs::temp_directory_path() / "kv_fuzz_toml_nesting");
    fs::create_directories(dir);
    return dir / "nesting.toml";
  }();
  const std::string text(reinterpret_cast<const char*>(data), size);
  const bool refused = !read::check_toml_bounds(text).empty();
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), std::streamsize(text.size()));
  }
  try {
    const toml::value doc = read::parse_file(file);
    if (refused) std::abort();  // the reader must apply the bound
    if (nesting_below(doc) > read::kMaxTomlDepth) std::abort();
  } catch (const read::read_error&) {
    if (!refused) std::abort();
  } catch (const std::exception&) {
    // The library's syntax error.
  }
  return 0;
}
