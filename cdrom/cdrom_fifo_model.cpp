// The FIFO comparison model ("octoshock-2.2.2" DMA model): the data FIFO is
// a 4096-byte buffer that a request loads with the newest delivered sector,
// or, when that sector was loaded already, with the same sector again padded
// with zeros to the whole buffer. Status bit 6, data reads and DMA words
// come from it.
#include <cstring>

#include "cdrom/cdrom_internal.h"
#include "cdrom/cdrom_models.h"

namespace cdrom_internal {

SourceFifo source_fifo;

void fifo_model_reset() { std::memset(&source_fifo, 0, sizeof source_fifo); }

void fifo_model_note_sector(const uint8_t *data, int32_t size) {
  std::memcpy(source_fifo.sector, data, kSectorBytes);
  source_fifo.unloaded = size < 0 ? 0 : (size > int32_t(kSectorBytes) ? int32_t(kSectorBytes) : size);
}

bool fifo_model_holding() { return source_fifo.read < source_fifo.end; }

void fifo_model_request(uint8_t value) {
  SourceFifo &f = source_fifo;
  if (value & 0x80) {
    if (fifo_model_holding()) return;
    std::memset(f.fifo, 0, sizeof f.fifo);
    std::memcpy(f.fifo, f.sector, kSectorBytes);
    f.read = 0;
    if (f.unloaded > 0) {
      f.end = f.unloaded;
      f.unloaded = 0;
      RingSlot &slot = cd.ring[cd.ring_write & 7];
      slot.loaded = slot.size;
    } else {
      f.end = int32_t(sizeof f.fifo);
    }
  } else if (value & 0x40) {
    f.read = f.read + 4 < f.end ? f.read + 4 : f.end;
  } else {
    f.read = 0;
    f.end = 0;
  }
}

uint8_t fifo_model_read_byte() { return fifo_model_holding() ? source_fifo.fifo[source_fifo.read++] : 0; }

uint32_t fifo_model_word(bool padded) {
  SourceFifo &f = source_fifo;
  const int32_t left = f.end - f.read;
  if (left <= 0 || (left < 4 && !padded)) return 0;
  const int32_t n = left < 4 ? left : 4;
  uint32_t w = 0;
  for (int32_t i = 0; i < n; ++i) w |= uint32_t(f.fifo[f.read + i]) << (8 * i);
  f.read += n;
  return w;
}

}  // namespace cdrom_internal
