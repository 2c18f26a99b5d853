// The event ring: an always-on record of interrupt, DMA and device events
// (kinds 1 to 10: IRQ_DELIVER, IRQ_GATE, ISTAT_RAISE, ISTAT_CHANGE, DMA_KICK,
// DMA_DONE, MODE, DMA_SCHED, ENQ, DEQ) that keeps the newest 65,536 records.
// The recorders themselves are declared in debug/debug_server.h.
#pragma once

#include <cstdint>
#include <cstdio>

extern "C" {
// Resets the sequence to 0 and empties the ring.
void event_ring_clear(void);
// The retained records as a JSON array; the record count, or -1 for a null
// stream or one in error.
int event_ring_dump_stream(std::FILE *f);
// The same into the file at `path` ("event_ring.json" when null); -1 when it
// cannot be opened or closed.
int event_ring_dump_file(const char *path);
// The newest n records (256 when n <= 0) as {"total":..,"events":[..]} in
// buf; answers the number of characters formatted.
int event_ring_dump_json(char *buf, int size, int n);
// The number of records ever written.
uint64_t event_ring_total(void);
}
