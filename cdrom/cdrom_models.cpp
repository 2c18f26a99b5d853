// Switches of the comparison drive models. Every refusal goes through
// psx_refuse_exit, which flushes the memory cards and prints its line.
#include "cdrom/cdrom_models.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cdrom/cdrom_clock_tape.h"
#include "debug/refuse_exit.h"

uint32_t s_source_firmware_model = 0;

namespace {

const char *env(const char *name) {
  const char *v = std::getenv(name);
  return v && *v ? v : nullptr;
}

[[noreturn]] void refuse(const std::string &line) { psx_refuse_exit(2, line.c_str()); }

// "default" or "octoshock-2.2.2"; answers 1 for the model.
int read_octoshock_222(const char *name) {
  const char *v = env(name);
  if (!v || std::strcmp(v, "default") == 0) return 0;
  if (std::strcmp(v, "octoshock-2.2.2") == 0) return 1;
  refuse(std::string("[CDROM] Unsupported ") + name + "=" + v + "\n");
}

bool one_of(const char *v, std::initializer_list<const char *> set) {
  for (const char *s : set)
    if (std::strcmp(v, s) == 0) return true;
  return false;
}

}  // namespace

void cdrom_read_model_switches() {
  s_source_firmware_model = uint32_t(read_octoshock_222("PSX_CD_FIRMWARE_MODEL"));
  const int xa_eof = read_octoshock_222("PSX_CD_XA_EOF_MODEL");
  const int cold = read_octoshock_222("PSX_CD_COLD_STATUS_MODEL");
  const int toc = read_octoshock_222("PSX_CD_TOC_SEEK_MODEL");
  const int explicit_seek = read_octoshock_222("PSX_CD_EXPLICIT_SEEK_MODEL");
  const char *read_start = env("PSX_CD_READ_START_MODEL");
  const bool pipeline = read_start && std::strcmp(read_start, "octoshock-2.2.2-pipeline") == 0;

  // A new start-up reloads the tape; a reset keeps the one in use.
  bool source_clock = false;
  if (const char *tape = env("PSX_CD_SOURCE_CLOCK_TAPE")) {
    CdClockTape loaded;
    if (!toc || !explicit_seek || !pipeline || !cd_tape_load(&loaded, tape)) {
      cd_tape_release(&loaded);
      refuse("[CDROM] Source clock needs a valid tape, source seek models and source pipeline\n");
    }
    cd_tape_release(&s_source_clock_tape);
    s_source_clock_tape = loaded;
    s_source_clock_calls = 0;
    source_clock = true;
  }
  if (const char *ext = env("PSX_CD_SOURCE_CLOCK_TAPE_EXTENSION")) {
    CdClockTape extension;
    if (!source_clock || !cd_tape_load(&extension, ext) || !cd_tape_extend(&s_source_clock_tape, &extension)) {
      cd_tape_release(&extension);
      refuse("[CDROM] Source clock extension must preserve the entire original tape prefix\n");
    }
  }
  const char *drive = env("PSX_CD_DRIVE_MODEL");
  if (drive) {
    if (!one_of(drive, {"octoshock-2.7", "octoshock-2.4.2", "octoshock-2.6.2", "nymashock-1.29.0", "nymashock-1.32.1"}))
      refuse(std::string("[CDROM] Unsupported PSX_CD_DRIVE_MODEL=") + drive + "\n");
    if (!source_clock) refuse("[CDROM] PSX_CD_DRIVE_MODEL needs the source clock tape\n");
  }
  if (const char *order = env("PSX_CD_INIT_DRAW_ORDER")) {
    if (!drive) refuse("[CDROM] PSX_CD_INIT_DRAW_ORDER needs PSX_CD_DRIVE_MODEL\n");
    if (!one_of(order, {"jitter-first", "floor-first"}))
      refuse(std::string("[CDROM] Unsupported PSX_CD_INIT_DRAW_ORDER=") + order + "\n");
  }
  const char *cdda = env("PSX_CD_CDDA_MODEL");
  if (cdda && (std::strcmp(cdda, "octoshock-2.3") != 0 || !source_clock))
    refuse("[CDROM] Invalid source CDDA model or missing clock\n");
  const char *dma = env("PSX_CD_DMA_MODEL");
  const bool fifo_model = dma && std::strcmp(dma, "octoshock-2.2.2") == 0;

  // The timing models themselves are not carried by this build: refuse them
  // rather than run the default timing under a comparison switch.
  const char *missing = xa_eof ? "PSX_CD_XA_EOF_MODEL"
                        : cold ? "PSX_CD_COLD_STATUS_MODEL"
                        : toc ? "PSX_CD_TOC_SEEK_MODEL"
                        : explicit_seek ? "PSX_CD_EXPLICIT_SEEK_MODEL"
                        : pipeline ? "PSX_CD_READ_START_MODEL"
                        : fifo_model ? "PSX_CD_DMA_MODEL"
                                     : nullptr;
  if (missing) refuse(std::string("[CDROM] ") + missing + " is not modelled in this build\n");
}
