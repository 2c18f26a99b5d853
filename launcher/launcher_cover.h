// The game panel's cover picture: the disc serial in the cover source's
// naming, an HTTPS download with the system's curl on a detached worker, and
// a check that keeps only a real picture of sensible size. Every outcome is
// one of the states below with a fixed text.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  LAUNCHER_COVER_IDLE = 0,
  LAUNCHER_COVER_RUNNING = 1,
  LAUNCHER_COVER_SAVED = 2,
  LAUNCHER_COVER_NOT_FOUND = 3,
  LAUNCHER_COVER_FETCH_FAILED = 4,
  LAUNCHER_COVER_NOT_PICTURE = 5,
  LAUNCHER_COVER_NO_SERIAL = 6,
  LAUNCHER_COVER_NO_TOOL = 7,
  LAUNCHER_COVER_SAVE_FAILED = 8,
};

// Fetcher results.
enum { LAUNCHER_FETCH_OK = 0, LAUNCHER_FETCH_404 = 1, LAUNCHER_FETCH_FAILED = 2, LAUNCHER_FETCH_NO_TOOL = 3 };

// Writes `url` into `part_path`; one of the fetcher results above. Runs on
// the cover thread: it must not touch the launcher model.
typedef int (*LauncherCoverFetcher)(void *context, const char *url, const char *part_path);

#define LAUNCHER_COVER_MAX_BYTES 8388608
#define LAUNCHER_COVER_TOOL "/usr/bin/curl"
#define LAUNCHER_COVER_TIME_LIMIT_MS 30000

int launcher_cover_serial(const char *text, char *out);
// The cover source: an "https://" template with one "%s" for the serial,
// ending in ".jpg" and keeping to the URL rule. The build's default unless a
// setting replaced it; a template of another form is refused (0).
int launcher_cover_set_url_template(const char *url_template);
const char *launcher_cover_url_template(void);
int launcher_cover_url(const char *serial_text, char *buf, size_t size);
// The URL rule of the download: "https://", then at least one of letters,
// digits, '-', '.', '/', '_' only, at most 159 characters in all.
int launcher_cover_url_allowed(const char *url);
int launcher_cover_check_file(const char *path, int *width, int *height);
int launcher_cover_tool_available(void);
// The default fetcher: launcher_cover_fetch_tool with the fixed tool path
// and time limit.
int launcher_cover_fetch_curl(void *context, const char *url, const char *part_path);
// Runs `tool` with curl's argument vector, killing it after `limit_ms` or as
// soon as the part file grows past LAUNCHER_COVER_MAX_BYTES; the child is
// always reaped.
int launcher_cover_fetch_tool(const char *tool, const char *url, const char *part_path, int limit_ms);
int launcher_cover_fetch_sync(const char *const *serials, int count, const char *target, LauncherCoverFetcher fetcher,
                              void *context, char *result_serial);
int launcher_cover_job_start(const char *const *serials, int count, const char *target, LauncherCoverFetcher fetcher,
                             void *context);
int launcher_cover_job_poll(char *result);
int launcher_cover_job_take_finished(void);
const char *launcher_cover_state_text(int state);

#ifdef __cplusplus
}  // extern "C"
#endif
