// The lobby's moderation list: accounts the player ignores (chat hidden) or
// blocks (hidden everywhere, and the matchmaker is asked not to pair them),
// keyed by the lobby server's opaque account key and mirrored in
// "moderation.ini". Launcher thread only.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TARVIC_MODERATION_MAX 512
#define TARVIC_MODERATION_KEY_MAX 39
#define TARVIC_MODERATION_LABEL_MAX 63

// Replaces the list with "<folder>/moderation.ini" ("." when null or empty).
// A missing file gives an empty, loaded list; a file that exists but cannot
// be read (a folder, no permission) leaves the list empty and unloaded, so
// no later save replaces it.
void tarvic_moderation_load(const char *folder);
// 0 when the file was written; -1 when nothing was loaded or writing failed.
int tarvic_moderation_save(void);
int tarvic_moderation_level(const char *key);
int tarvic_moderation_is_ignored(const char *key);
int tarvic_moderation_is_blocked(const char *key);
// Level 0 removes the key (the last entry takes its place); any other level
// adds or changes it. Saves when the list changed.
void tarvic_moderation_set(const char *key, const char *label, int level);
int tarvic_moderation_count(void);
int tarvic_moderation_get(int index, char *key_buf, size_t key_size, char *label_buf, size_t label_size,
                          int *level);
// The blocked keys joined by ';' into `buf` as far as whole keys fit; the
// result is the length of the whole list without its NUL.
int tarvic_moderation_blocked_list(char *buf, size_t size);
// The fixed comment block at the head of the file.
const char *tarvic_moderation_header(void);

#ifdef __cplusplus
}  // extern "C"
#endif
