// Input route files: the pad input of a run frame by frame, in three
// generations told apart by their magic ("PSXRTI1" one digital pad, "PSXRTI2"
// one DualShock, "PSXRTI3" either of those or two digital pads plus tagged
// extension entries). The readers merge identical consecutive records into
// runs and answer a constant text naming the first problem, or null.
// Every count, length and index of a file is bounded before it is used; a
// refused file leaves the caller's summary zeroed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

enum : uint32_t {
  INPUT_ROUTE_MAX_FRAMES_V1 = 1000000u,
  INPUT_ROUTE_MAX_FRAMES_V3 = 4000000u,
  INPUT_ROUTE_MAX_EXTENSION = 16777216u,
  INPUT_ROUTE_STEP_CAPACITY = 65536u,
  INPUT_ROUTE_STEP_CAPACITY_ADMITTED = 131072u,
  INPUT_ROUTE_MAX_MARKERS = 256u,
  INPUT_ROUTE_MAX_CHECKPOINTS = 256u,
  INPUT_ROUTE_MAX_EVENTS = 256u,
  INPUT_ROUTE_MAX_DISCS = 8u,
  INPUT_ROUTE_CHECKPOINT_BYTES = 4144u,
  INPUT_ROUTE_RAM_BYTES = 2097152u,
  INPUT_ROUTE_PAGES = 512u,
};

// Extension tags.
enum : uint32_t {
  INPUT_ROUTE_TAG_PORT_LAYOUT = 0x00000201u,
  INPUT_ROUTE_TAG_CONSOLE_EVENTS = 0x00000202u,
  INPUT_ROUTE_TAG_DISC_SET = 0x00000203u,
  INPUT_ROUTE_TAG_CAPACITY = 0x00000204u,
  INPUT_ROUTE_TAG_BUILD_PIN = 0x80000101u,
  INPUT_ROUTE_TAG_DISC_SERIAL = 0x80000102u,
  INPUT_ROUTE_TAG_DISC_DIGEST = 0x80000103u,
  INPUT_ROUTE_TAG_BIOS_NAME = 0x80000104u,
  INPUT_ROUTE_TAG_BOOT_MODE = 0x80000105u,
  INPUT_ROUTE_TAG_MARKER = 0x80000110u,
  INPUT_ROUTE_TAG_CHECKPOINT = 0x80000111u,
  // Replay entries.
  REPLAY_TAG_ANCHOR = 0x00000301u,
  REPLAY_TAG_SETTINGS = 0x00000302u,
  REPLAY_TAG_DIGESTS = 0x00000303u,
  REPLAY_TAG_POWER_ON = 0x00000306u,
  REPLAY_TAG_CARDS = 0x00000307u,
  REPLAY_TAG_THUMBNAIL = 0x80000304u,
  REPLAY_TAG_NAME = 0x80000305u,
  REPLAY_TAG_PRODUCT = 0x80000308u,
};

enum : uint32_t {
  REPLAY_MARKER_END = 3u,
  REPLAY_SETTINGS_MAX = 4096u,
  REPLAY_PRODUCT_MAX = 1024u,
  REPLAY_NAME_MAX = 96u,
  REPLAY_CARD_BYTES = 131072u,
  REPLAY_THUMB_MAX_BYTES = 262148u,
  REPLAY_DIGEST_BYTES = 20u,
};

// Console event kinds.
enum : uint8_t {
  INPUT_ROUTE_EVENT_RESET = 1,
  INPUT_ROUTE_EVENT_TRAY_OPEN = 2,
  INPUT_ROUTE_EVENT_TRAY_CLOSE = 3,
  INPUT_ROUTE_EVENT_SELECT_DISC = 4,
};

struct InputRouteRun {
  uint32_t count;
  uint16_t buttons;
};

struct InputRouteDualShockRun {
  uint32_t count;
  uint16_t buttons;
  uint8_t sticks[4];  // file order: the pad's stick bytes 1, 0, 3, 2
  uint8_t analog_press;
};

struct InputRouteTwoPortRun {
  uint32_t count;
  uint16_t port1;
  uint16_t port2;
};

struct InputRouteMarker {
  uint32_t frame;
  uint32_t kind;  // 1 menu, 2 gameplay
};

// The 4,144-byte checkpoint payload, also the in-memory record.
struct InputRouteCheckpoint {
  uint32_t frame;
  uint32_t reserved;
  uint64_t cycle;
  uint8_t ram_sha256[32];
  uint64_t page_hash[INPUT_ROUTE_PAGES];
};
static_assert(sizeof(InputRouteCheckpoint) == INPUT_ROUTE_CHECKPOINT_BYTES, "checkpoint layout");

struct InputRouteConsoleEvent {
  uint32_t frame;
  uint8_t kind;
  uint8_t disc;
};

struct InputRouteDiscEntry {
  uint8_t kind;  // 1 cue sheet, 2 single image file
  uint8_t digest[32];
};

// The summary of a PSXRTI3 file; the same record carries the running
// product's identity.
struct InputRouteInfo {
  uint32_t record_size;
  uint32_t frame_count;
  uint32_t step_count;
  uint32_t identity_present;
  char build_pin[128];
  char disc_serial[128];
  char bios_name[128];
  char boot_mode[128];
  uint32_t disc_digest_kind;
  uint8_t disc_digest[32];
  uint32_t marker_count;
  uint32_t checkpoint_count;
  uint32_t capacity_admitted;
  uint8_t port_count;
  uint8_t port1_device;
  uint8_t port2_device;
  uint32_t console_event_count;
  InputRouteConsoleEvent console_events[INPUT_ROUTE_MAX_EVENTS];
  uint32_t disc_count;
  InputRouteDiscEntry discs[INPUT_ROUTE_MAX_DISCS];
};

// What the replay reader finds beside the route: where the anchor, digests,
// thumbnail and card images lie (offsets from the route start, to the
// payload; the digests offset is that of the count word) and the texts.
struct ReplayInfo {
  uint32_t anchor_present;
  int64_t anchor_offset;
  uint32_t anchor_length;
  uint32_t settings_length;
  char settings[REPLAY_SETTINGS_MAX + 1];
  uint32_t digest_count;
  uint32_t digests_length;
  int64_t digests_offset;
  uint32_t thumb_width;
  uint32_t thumb_height;
  int64_t thumb_offset;
  char name[REPLAY_NAME_MAX + 1];
  uint32_t power_on_present;
  uint32_t cards_present;
  uint32_t card_mask;
  int64_t cards_offset;
  char product[REPLAY_PRODUCT_MAX + 1];
};

// PSXRTI1 / PSXRTI2 from the file's current position.
const char *input_route_read(std::FILE *file, InputRouteRun *runs, uint32_t *step_count, uint32_t *frame_count);
const char *input_dualshock_route_read(std::FILE *file, InputRouteDualShockRun *runs, uint32_t *step_count,
                                       uint32_t *frame_count);

// PSXRTI3 from the file's current position. Any run array may be null; a
// route whose records need a missing array is refused, and two pads are
// accepted only with the two-port array. Markers go to the session's marker
// table (input_route_marker_table), checkpoints to `checkpoints` (room for
// 256).
const char *input_route_v3_read_impl_capacity(std::FILE *file, InputRouteInfo *info, InputRouteRun *digital,
                                              InputRouteDualShockRun *dualshock, InputRouteTwoPortRun *two_port,
                                              InputRouteCheckpoint *checkpoints);
// The same with the marker table given (room for 256).
const char *input_route_v3_read_markers(std::FILE *file, InputRouteInfo *info, InputRouteRun *digital,
                                        InputRouteDualShockRun *dualshock, InputRouteTwoPortRun *two_port,
                                        InputRouteMarker *markers, InputRouteCheckpoint *checkpoints);

// The replay reader: a PSXRTI3 route of DualShock records (at most 65,536
// runs) with the replay entries, markers of kind 1 to 3 into `markers`,
// checkpoints into `checkpoints` (256 each), then the replay checks. Both
// summaries are zeroed first and filled only when everything passes.
const char *input_route_v3_read_ex(std::FILE *file, InputRouteInfo *info, InputRouteDualShockRun *dualshock,
                                   InputRouteMarker *markers, InputRouteCheckpoint *checkpoints, ReplayInfo *replay);

// Frame-count records of 8 or 12 bytes merged into at most `capacity` runs.
const char *input_route_read_records_capacity(std::FILE *file, uint32_t frame_count, InputRouteRun *runs,
                                              uint32_t *step_count, uint32_t capacity);
const char *input_dualshock_route_read_records_capacity(std::FILE *file, uint32_t frame_count,
                                                        InputRouteDualShockRun *runs, uint32_t *step_count,
                                                        uint32_t capacity);

// One identity text of `length` bytes into a 128-byte buffer that must
// still be empty.
const char *input_route_v3_text(std::FILE *file, uint32_t length, char buffer[128]);

// Writes one entry: header (tag, length), the payload and (-length & 3) zero
// bytes; true only when every write is complete.
bool input_route_v3_put_entry(std::FILE *file, uint32_t tag, const void *data, uint32_t length);

// The session's marker table (256 entries).
InputRouteMarker *input_route_marker_table();

// Page hash of a checkpoint: FNV-1a 64 over one 4 KiB page.
uint64_t input_route_page_hash(const uint8_t *page);
// Fills a checkpoint's digest and page hashes from the first 2 MiB of `ram`.
void input_route_checkpoint_compute(const uint8_t *ram, InputRouteCheckpoint *out);
