// Typed key reading shared by the configuration readers. Missing keys and
// wrong TOML types raise the TOML library's own errors, which name the key and
// show its place in the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <toml.hpp>

namespace KelvantorV4::config_read {

// Whether table `t` has key `k` (a value that is not a table raises the TOML
// library's type error).
inline bool has(const toml::value& t, const char* k) { return t.contains(k); }

template <class T>
T get(const toml::value& t, const char* k) {
  return toml::find<T>(t, k);
}

template <class T>
T get_or(const toml::value& t, const char* k, T fallback) {
  return has(t, k) ? toml::find<T>(t, k) : fallback;
}

// Bounds of a TOML file from outside the program, checked before the TOML
// library sees its text.
inline constexpr size_t kMaxTomlBytes = size_t(8) << 20;
// Nesting counts every table a header or a dotted key makes and every array
// and inline table, from the document root.
inline constexpr size_t kMaxTomlDepth = 64;
inline constexpr size_t kMaxTomlKeyParts = 64;  // parts of one dotted key

// A file that could not be read or that breaks a bound; what() is one line
// naming the file and the reason.
struct read_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The bound a TOML text breaks, as a short text with its line ("line 3:
// nested deeper than 64 levels"), or empty when it keeps every bound. One
// pass over the text; brackets, dots and quotes inside strings and comments
// do not count.
std::string check_toml_bounds(std::string_view text);

// Parses a TOML file from outside the program (game.toml, settings.toml, mod
// manifests, binding files, translation tables...). Every TOML file the
// runtime reads goes through this one reader. A file that cannot be opened,
// is not a regular file (a FIFO, a device or a folder: refused without
// blocking) or breaks a bound raises read_error; the first syntax error ends
// the parse and raises the TOML library's error for it.
toml::value parse_file(const std::filesystem::path& file);

// Checks that the value under `k` is a table and returns it.
const toml::value& table(const toml::value& t, const char* k);

// The low 32 bits of a TOML integer.
inline uint32_t low32(int64_t v) { return static_cast<uint32_t>(static_cast<uint64_t>(v)); }

uint32_t hex(const toml::value& t, const char* k, const std::string& field);

// An absent key gives an empty list; order and duplicates are kept.
std::vector<uint32_t> hex_list(const toml::value& t, const char* k, const std::string& field);

// A path key resolved against the project folder.
std::filesystem::path path(const toml::value& t, const char* k, const std::filesystem::path& project_root);

// The length of the well-formed UTF-8 sequence at `p` (RFC 3629: no
// overlong forms, no surrogates, nothing past U+10FFFF), or 0. `left` >= 1.
std::size_t utf8_length(const unsigned char* p, std::size_t left);
// Whether the whole text is well-formed UTF-8 (what a TOML file can hold).
bool utf8_valid(std::string_view text);

// ASCII A-Z to a-z; every other byte unchanged.
std::string ascii_lower(std::string s);

}  // namespace KelvantorV4::config_read

// Puts parse_file into the core's table (core/config_hooks.h); called once at
// start-up.
void config_fill_machine_hooks();
