// The chat word filter and the chat report.
//
// Chat lines pass the filter before they are shown: listed words are
// replaced by asterisks, one per character, in place. Matching folds case,
// Latin accents, Greek and Cyrillic capitals, fullwidth forms and look-alike
// digits and symbols; it tolerates stretched letters and, in words of four or
// more letters, separators between the letters; it keeps to word boundaries
// except for words marked to match anywhere.
//
// The word list is the file "chat_words.txt" beside the program, read once
// per process on the first call of a filter operation: one word per line,
// "~" in front of a word that matches anywhere, spaces and carriage returns
// inside a line ignored; at most 1024 words of at most 32 letters. A missing
// or empty file, or TNET_CHAT_FILTER set to a value beginning with 0, F, N,
// f or n, leaves the filter off. A player may replace the file.
//
// Filtering keeps its scratch space per call and the loaded list is never
// changed once published, so any thread may filter at any time.
#pragma once

#include <cstddef>

extern "C" {

// The context of a chat report; a null member reads as an empty text.
struct TNetChatReportContext {
  const char* game;
  const char* game_version;
  const char* platform;
  const char* server;
  const char* lobby;
  const char* scope;
};

// 1 when words are loaded and the filter is not switched off, else 0.
int tnet_chat_filter_enabled(void);
// The number of loaded words.
int tnet_chat_filter_word_count(void);

// Masks listed words of the NUL-terminated UTF-8 text in place (the buffer
// holds `size` bytes; without a NUL the whole buffer is the text). Answers
// the number of masked matches. A byte that is not part of well-formed
// UTF-8 is read as "?" and, when the text is rewritten, written as "?", so
// a stray byte cannot carry a word past the filter; the text is rewritten
// when a word matched or such a byte was found, and it never grows. A null
// text, size 0, an empty text, a text of more than 1024 characters or a
// filter that is off leave the text unchanged and answer 0.
int tnet_chat_filter_apply(char* text, size_t size);

// Copies `src` (null reads as empty) into `dst`, cut to `dst_size` - 1 bytes
// at a character boundary and NUL-terminated, then filters `dst`. The
// number of masked matches; 0 for a null `dst` or `dst_size` 0.
int tnet_chat_filter_copy(const char* src, char* dst, size_t dst_size);

// Builds the "chat_report" JSON text for the lobby server into `out`:
// {"op":"chat_report","v":1,"reason":..,"note":..,"game":..,"game_version":..,
//  "platform":..,"server":..,"lobby":..,"scope":..,"mids":[..]}.
// The reason defaults to "other"; the note is cut to 500 bytes, every value
// to 1023 escaped characters and every id to 95, all at character
// boundaries; invalid UTF-8 is written as U+FFFD. The first 16 ids count;
// null and empty ones are skipped. Answers the text's length, or 0 (with
// `out` emptied when it has room) for count <= 0, size < 64, a null array
// or `out`, no usable id, or a text that does not fit.
size_t tnet_chat_report_build(char* out, size_t size, const char* const* message_ids, int count,
                              const char* reason, const char* note, const TNetChatReportContext* context);

// Test seams. Each replaces the word list for every later call, reading
// TNET_CHAT_FILTER again, and answers the number of words loaded (-1 when
// the file could not be read: the filter is then off).
// The list parsed from `len` bytes of `text` in the file's format.
int tnet_chat_filter_use_words_for_test(const char* text, size_t len);
// The list read from `path` as the program reads the file beside it.
int tnet_chat_filter_use_file_for_test(const char* path);
// The list read again from the file beside the program.
int tnet_chat_filter_reload_for_test(void);

}  // extern "C"
