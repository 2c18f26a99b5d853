// The clock tape of the comparison drive models: file checks, the identity
// that ties an extension to the tape it extends, and the masked draws.
#include "cdrom/cdrom_clock_tape.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/hash.h"
#include "core/le_bytes.h"
#include "core/trace_hooks.h"

CdClockTape s_source_clock_tape;
uint32_t s_source_clock_calls = 0;

namespace {

constexpr char kMagic[16] = {'P', 'S', 'X', '-', 'C', 'D', '-', 'R', 'N', 'G', '1', 0, 0, 0, 0, 0};

void fail(std::string *why, const char *text) {
  if (why) *why = text;
}

// The identity of the first `count` words under a header naming `count`.
void identity_of(const uint32_t *words, uint32_t count, uint8_t out[32]) {
  uint8_t header[20];
  std::memcpy(header, kMagic, 16);
  for (int i = 0; i < 4; ++i) header[16 + i] = uint8_t(count >> (8 * i));
  PsxSha256Ctx ctx;
  psx_sha256_init(&ctx);
  psx_sha256_update(&ctx, header, sizeof header);
  uint8_t le[4];
  for (uint32_t i = 0; i < count; ++i) {
    for (int b = 0; b < 4; ++b) le[b] = uint8_t(words[i] >> (8 * b));
    psx_sha256_update(&ctx, le, 4);
  }
  psx_sha256_final(&ctx, out);
}

struct DrawRule {
  uint32_t mask;
  uint32_t limit;
};

DrawRule rule_of(CdTapeDraw draw) {
  switch (draw) {
    case CdTapeDraw::CommandDelay: return {0xFFF, 3000};
    case CdTapeDraw::SeekJitter: return {0x7FFF, 25000};
    case CdTapeDraw::PauseJitter: return {0x1FFFF, 100000};
    case CdTapeDraw::ResetFloor: return {0x3FFFFF, 3250000};
  }
  return {0, 0};
}

}  // namespace

int cd_tape_load(CdClockTape *tape, const char *path, std::string *why) {
  if (!tape || !path || !*path) return fail(why, "no tape path"), 0;
  FILE *f = std::fopen(path, "rb");
  if (!f) return fail(why, "tape file cannot be opened"), 0;
  uint8_t header[20];
  if (std::fread(header, 1, sizeof header, f) != sizeof header) {
    std::fclose(f);
    return fail(why, "tape header is short"), 0;
  }
  if (std::memcmp(header, kMagic, 16) != 0) {
    std::fclose(f);
    return fail(why, "tape magic is not PSX-CD-RNG1"), 0;
  }
  const uint32_t n = le_bytes::get32(header + 16);
  if (n < 1 || n > kCdTapeMaxWords) {
    std::fclose(f);
    return fail(why, "tape word count is outside 1..1048576"), 0;
  }
  auto *bytes = static_cast<uint8_t *>(std::malloc(size_t(n) * 4));
  auto *words = static_cast<uint32_t *>(std::malloc(size_t(n) * 4));
  const bool whole = bytes && words && std::fread(bytes, 4, n, f) == n;
  uint8_t extra;
  const bool trailing = whole && std::fread(&extra, 1, 1, f) == 1;
  std::fclose(f);
  if (!whole || trailing) {
    std::free(bytes);
    std::free(words);
    return fail(why, whole ? "tape file has bytes after its words" : "tape file is shorter than its word count"), 0;
  }
  for (uint32_t i = 0; i < n; ++i) words[i] = le_bytes::get32(bytes + 4 * size_t(i));
  std::free(bytes);
  cd_tape_release(tape);
  tape->words = words;
  tape->count = n;
  tape->cursor = 0;
  identity_of(words, n, tape->identity);
  return 1;
}

int cd_tape_starts_with(const CdClockTape *tape, const uint8_t identity[32], uint32_t count) {
  if (!tape || !tape->words || !identity || count == 0 || count > tape->count) return 0;
  uint8_t prefix[32];
  identity_of(tape->words, count, prefix);
  return std::memcmp(prefix, identity, 32) == 0 ? 1 : 0;
}

int cd_tape_identity_matches(const CdClockTape *extension, const uint8_t identity[32], uint32_t count,
                             uint32_t cursor) {
  if (!extension || extension->count <= count || cursor > count) return 0;
  return cd_tape_starts_with(extension, identity, count);
}

int cd_tape_extend(CdClockTape *tape, CdClockTape *extension) {
  if (!tape || !tape->words || !cd_tape_identity_matches(extension, tape->identity, tape->count, tape->cursor))
    return 0;
  const uint32_t cursor = tape->cursor;
  cd_tape_release(tape);
  *tape = *extension;
  tape->cursor = cursor;
  *extension = CdClockTape{};
  return 1;
}

void cd_tape_release(CdClockTape *tape) {
  if (!tape) return;
  std::free(tape->words);
  *tape = CdClockTape{};
}

uint32_t cd_tape_draw(CdClockTape *tape, CdTapeDraw draw) {
  const DrawRule r = rule_of(draw);
  while (tape->words && tape->cursor < tape->count) {
    const uint32_t v = tape->words[tape->cursor++] & r.mask;
    if (v <= r.limit) return v;
  }
  char line[96];
  std::snprintf(line, sizeof line, "[CDROM] Source clock random tape exhausted at word %u\n", tape->cursor);
  psx_refuse_exit(2, line);
}

uint32_t source_clock_draw(CdTapeDraw draw) {
  const uint32_t v = cd_tape_draw(&s_source_clock_tape, draw);
  ++s_source_clock_calls;
  return v;
}

uint32_t source_seek_estimate(uint32_t distance, bool motor_on, bool paused, bool double_speed, bool drive_head) {
  uint64_t t = uint64_t(distance) * 1568 / 15;
  if (t < 20000) t = 20000;
  if (!motor_on) t += 33868800;
  if (distance >= 2250) t += 10160640;
  else if (paused) t += double_speed ? 1237952 : 2475904;
  else if (drive_head && distance >= 3 && distance <= 11) t += double_speed ? 903168 : 1806336;
  return t > 0x7FFFFFFF ? 0x7FFFFFFFu : uint32_t(t);
}
