// The launcher's INI text services: the single writer that changes one key of
// a hand-edited INI file and keeps every other line, and the small text
// routines the binding stores share. Files are read whole; every file the
// launcher writes goes through `launcher_write_file` (temporary file beside
// the target, flushed, renamed). Launcher (main) thread only.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
#include <string>
#include <string_view>

// What reading a whole file found.
enum class LauncherFileRead { ok, missing, failed };
// Reads the whole file (bytes). `missing` only when nothing exists at the
// path; a folder or any read error is `failed`.
LauncherFileRead launcher_read_file(const char *path, std::string *text);
// Writes `text` over `path` through a temporary file beside it. A path that
// holds something other than a regular file is never replaced. On failure one
// line "launcher: cannot write <path>: <reason>" goes to standard error and
// the result is false.
bool launcher_write_file(const char *path, const std::string &text);
// `text` with every control character turned into a blank, so a value can
// never add a line (a key or a section) to a file.
std::string launcher_clean_value(const char *text);
// ASCII lower case, and the text without surrounding white space.
std::string launcher_lower(std::string_view text);
std::string_view launcher_trim(std::string_view text);
// Same length and equal ignoring ASCII case.
bool launcher_ci_equal(std::string_view a, std::string_view b);
// `launcher_ini_kv_write` with its outcome: false when nothing was written
// (the file could not be read or written; the write failure is reported).
bool launcher_ini_kv_set(const char *path, const char *section, const char *key, const char *value);

extern "C" {
#endif

// Sets `key` in `section` of the INI file at `path` to `value` (null: empty)
// and rewrites the file; everything else stays as it was. A missing file is
// created; a file that exists but cannot be read is left alone.
void launcher_ini_kv_write(const char *path, const char *section, const char *key, const char *value);
// The whole file as a newly allocated NUL-terminated buffer (free() it) and
// its byte count; null and 0 when it does not open.
char *read_whole(const char *path, size_t *size_out);
// 1 when both texts have the same length and match ignoring ASCII case.
int token_eq(const char *a, const char *b);

#ifdef __cplusplus
}  // extern "C"
#endif
