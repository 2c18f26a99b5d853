// The console-event executor of input routes: tray open (2), tray close (3)
// and disc select (4) carried out on the CD-ROM controller, with the
// save-state disc scope and the disc identities kept in step on a disc
// change, and one receipt per event (before and after states of the drive).
// Main thread, at a frame boundary.
#pragma once

#include <cstddef>
#include <cstdint>

using InputRouteReceiptWriter = int (*)(int kind, int disc, int result, uint64_t host_frame, uint64_t cycle,
                                        const uint32_t before[4], const uint32_t after[4], const char *image_path,
                                        int source_available, const char *reason);

// 1 when the event was performed and its receipt written, else 0 with a
// message in the buffer.
int input_route_apply_event(int kind, int disc, const char *path, char *error, size_t size);

// The same with another receipt writer (null: the session's).
int input_route_apply_event_with(int kind, int disc, const char *path, char *error, size_t size,
                                 InputRouteReceiptWriter receipt);
