// Start refusals, the start-status record with the launcher's BIOS and disc
// rows, their JSON forms, the player message and the one-program-per-folder
// lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" {

// Records a refusal when kind is neither null nor empty and none is recorded
// yet (the first refusal of the process wins). Title and message lose their
// folder names. Returns 1 when recorded, else 0.
int psx_start_refusal_set(const char *kind, const char *title, const char *message);
// The recorded kind, or null when none is recorded.
const char *psx_start_refusal_kind(void);
// Empties the refusal and both launcher rows.
void psx_start_refusal_reset(void);
// Row "bios" or "disc" sets that launcher row (folders stripped); anything
// else is ignored.
void psx_start_note_launcher(const char *row, const char *text);
// The refusal {"kind", "title", "message"} or "null"; returns the number of
// characters written (0 for a null buffer or size 0).
size_t psx_start_refusal_json(char *buffer, size_t size);
// The launcher rows {"bios", "disc"} or "null".
size_t psx_start_launcher_status_json(char *buffer, size_t size);
// Copies text with the folders of every path removed (file names kept).
void psx_start_refusal_without_folders(char *destination, size_t capacity, const char *text);
// 1 held (now or already), 0 held by another process, -1 error.
int psx_program_set_lock_acquire(const char *folder);

}  // extern "C"

// --- Player message: the last explanation meant for the player ---
uint32_t player_message_seq();
const std::string &player_message_title();
const std::string &player_message_text();
// Raises the sequence number and stores title and text.
void player_message_post(const std::string &title, const std::string &text);

// Posts the player message, prints "title: text" on standard error and shows
// a warning box unless the run is headless or the window hidden.
void launcher_warning(const std::string &title, const std::string &text);

// A warning (or information) message box, shown only when `allowed`; never
// parented.
void start_message_box(bool allowed, const std::string &title, const std::string &text, bool information = false);
// The one routine that shows those boxes; tests replace it (null restores
// SDL's simple message box).
using StartMessageBoxFn = void (*)(const std::string &title, const std::string &text, bool information);
void start_message_box_set_routine(StartMessageBoxFn routine);

// The refusal of a start. `seq` is the player-message sequence number read
// before the failing step: when a player message was posted since, the record
// carries that message instead and no second box is shown.
void refuse_start(const char *code, const char *title, const std::string &message, uint32_t seq);
// The refusal of a netplay session start.
void refuse_start_reported(const std::string &shown, const std::string &report);

// Test support: forgets the refusal and the player message.
void start_status_reset_for_tests();
// Test support (a forked child): forgets that this process holds the lock,
// leaving the inherited descriptor open.
void program_set_lock_forget_for_tests();
