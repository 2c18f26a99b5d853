// What automatic capture and the tests share with overlay capture: the
// snapshot record, the one write-and-commit routine and the preserve queue.
#pragma once

#include <cstdint>
#include <string>

struct CaptureSnapshot {
  uint8_t *ram = nullptr;
  uint32_t ram_size = 0;
  uint32_t *dispatch_pc = nullptr;  // 65536 words
  uint32_t *dispatch_seg = nullptr; // three planes of 65536 words, kuseg, kseg0, kseg1
  uint32_t *exec_pc = nullptr;      // 65536 words
  uint32_t *pages = nullptr;        // executed-page bitmap
  uint32_t page_words = 0;
  uint64_t signature = 0;
  uint64_t sequence = 0;
  uint64_t retry_frame = 0;
  uint32_t retry_count = 0;
  CaptureSnapshot *next = nullptr;
  uint32_t failed_attempts = 0;
  // One mapping holding the five buffers (null when they were allocated apart).
  void *block = nullptr;
  size_t block_size = 0;
};

// The evidence and bytes a capture file is made from.
struct CaptureView {
  const uint8_t *ram;
  uint32_t ram_size;
  const uint32_t *exec_pc;
  const uint32_t *dispatch_pc;
  const uint32_t *seg[3];
  const uint32_t *pages;
  uint32_t page_words;
  uint32_t floor;  // lowest overlay address (physical)
};

// The capture file text of a view.
std::string overlay_capture_render(const CaptureView &view);
// The same text into out (its earlier content replaced, its capacity kept).
void overlay_capture_render_into(const CaptureView &view, std::string &out);
// Copy of RAM and evidence for [first, end), widened page bitmap; null when
// any buffer cannot be allocated. Only the pages set in the page bitmap (and
// the word after each) are copied; the rest of the buffers reads as zero.
CaptureSnapshot *capture_snapshot_create(uint32_t first, uint32_t end);
void capture_snapshot_free(CaptureSnapshot *snapshot);
CaptureView capture_snapshot_view(const CaptureSnapshot &snapshot);
// Writes the capture file of the view, commits it to the history folder and
// the latest file; the 64-bit signature or 0.
uint64_t write_and_commit_snapshot(const CaptureView &view, const char *reason, uint64_t sequence);
// Ownership passes to the queue on success (1); 0 leaves the caller owning it.
int preserve_snapshot_enqueue_owned(CaptureSnapshot *snapshot);
uint64_t overlay_capture_next_sequence(void);
// Clears count words (from first_word, at most up to word 65536) of the
// dispatch-entry bitmap and its three segment planes.
void dirty_ram_dispatch_evidence_clear(uint32_t first_word, uint32_t count);
// 64-bit FNV-1a of a byte range, from the capture file's start value.
uint64_t overlay_capture_fnv64(uint64_t hash, const void *data, size_t size);
std::string overlay_capture_clean_game_id(const char *id);
// printf into a string, and the monotonic clock in milliseconds.
std::string overlay_fmt(const char *format, ...) __attribute__((format(printf, 1, 2)));
uint64_t overlay_steady_ms(void);

// Automatic capture's held job, taken over by overlay_capture_wait_pending.
// (1 = a writer thread ran and was joined; the snapshot is returned.)
CaptureSnapshot *overlay_autocapture_take_job(int *written);

// Tests: forget all state (paths, table, queue counters, history), and
// hold the preserve writer before it writes (1) or let it go (0).
void overlay_capture_reset_for_tests(void);
void overlay_capture_hold_writer_for_tests(int hold);
void overlay_capture_set_active_for_tests(int active);
