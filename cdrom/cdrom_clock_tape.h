// The source clock's tape: a recorded file of 32-bit words ("PSX-CD-RNG1")
// from which the comparison drive models draw every random delay, so two runs
// given the same tape make the same decisions.
#pragma once

#include <cstdint>
#include <string>

struct CdClockTape {
  uint32_t *words = nullptr;  // owned; freed when another tape replaces it
  uint32_t count = 0;
  uint32_t cursor = 0;  // the next word to draw
  uint8_t identity[32] = {};
};

// The largest word count a tape may hold.
constexpr uint32_t kCdTapeMaxWords = 1048576;

// The draws of the comparison models: mask and limit of each.
enum class CdTapeDraw { CommandDelay, SeekJitter, PauseJitter, ResetFloor };

// Reads and checks a tape file; on success the tape replaces the previous one
// (its words freed) with cursor 0 and 1 is answered. On failure nothing
// changes and `why` (when given) names the reason.
int cd_tape_load(CdClockTape *tape, const char *path, std::string *why = nullptr);
// 1 when `extension` is strictly longer than the tape in use (count words)
// and its first `count` words reproduce that tape's identity.
int cd_tape_identity_matches(const CdClockTape *extension, const uint8_t identity[32], uint32_t count,
                             uint32_t cursor);
// 1 when the first `count` words of `tape` (count <= its length) reproduce
// `identity`: the tape in use still holds a saved tape as its prefix.
int cd_tape_starts_with(const CdClockTape *tape, const uint8_t identity[32], uint32_t count);
// Replaces `tape` by `extension` keeping the cursor; 1 when the extension
// keeps the whole tape as its prefix (else nothing changes).
int cd_tape_extend(CdClockTape *tape, CdClockTape *extension);
// Frees the words of a tape and empties it.
void cd_tape_release(CdClockTape *tape);

// The controller's tape and its draw counter.
extern CdClockTape s_source_clock_tape;
extern uint32_t s_source_clock_calls;

// Draws one value: words from the cursor on are masked, values above the
// draw's limit are skipped (the word is used up). When the words run out the
// process ends with "[CDROM] Source clock random tape exhausted at word %u".
uint32_t cd_tape_draw(CdClockTape *tape, CdTapeDraw draw);
// The controller's draw (from s_source_clock_tape, counted).
uint32_t source_clock_draw(CdTapeDraw draw);

// Seek estimate of the comparison models for distance `distance` sectors.
uint32_t source_seek_estimate(uint32_t distance, bool motor_on, bool paused, bool double_speed, bool drive_head);
