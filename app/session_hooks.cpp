#include "app/session_hooks.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "cdrom/disc_launch.h"
#include "cdrom/mounted_disc.h"
#include "core/dirty_ram.h"
#include "core/memory.h"
#include "core/outside_file.h"
#include "core/program_share.h"
#include "core/text.h"

namespace {

constexpr uint64_t kWindowMask = (1ull << 60) - 1;
constexpr uint32_t kExeHeader = 2048;
constexpr uint32_t kExeReadMax = 2u * 1024u * 1024u + kExeHeader;  // RAM plus the header

// The image registered with the tracker; it must outlive the registration.
std::unique_ptr<uint8_t[]> s_text_image;

std::string disc_file_name(const std::string &path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool register_image(const std::string &exe, uint32_t load_address) {
  if (exe.size() <= kExeHeader) return false;
  const uint32_t size = static_cast<uint32_t>(exe.size() - kExeHeader);
  std::unique_ptr<uint8_t[]> image(new uint8_t[size]);
  std::memcpy(image.get(), exe.data() + kExeHeader, size);
  dirty_ram_register_text_image(load_address & 0x1FFFFFFFu, image.get(), size);
  psx_program_text_set(load_address, size);  // the compiled share counts this text
  s_text_image = std::move(image);           // the previous image is no longer referenced
  return true;
}

}  // namespace

extern "C" {

void turbo_loads_gate_reset(TurboLoadsGate *gate) {
  if (gate) *gate = TurboLoadsGate{0, 0, 0};
}

int turbo_loads_gate_allowed(int enabled, int netplay, int resimulating, int route_armed) {
  return enabled != 0 && netplay == 0 && resimulating == 0 && route_armed == 0;
}

int turbo_loads_gate_step(TurboLoadsGate *gate, int read, int loading, int hold_frames) {
  if (!gate) return 0;
  gate->window = ((gate->window << 1) | (read ? 1u : 0u)) & kWindowMask;
  if (!gate->engaged) {
    if (turbo_loads_gate_window_reads(gate) < 40) return 0;
    gate->engaged = 1;
  }
  if (read || loading) {
    gate->hold = hold_frames;
    return 1;
  }
  if (gate->hold-- <= 0) {
    turbo_loads_gate_reset(gate);
    return 0;
  }
  return 1;
}

int turbo_loads_gate_window_reads(const TurboLoadsGate *gate) {
  return gate ? std::popcount(gate->window & kWindowMask) : 0;
}

}  // extern "C"

uint32_t gcs_gate_read_ram(uint32_t address, uint32_t size) {
  const uint8_t *ram = memory_get_ram_ptr();
  const uint32_t bytes = memory_get_ram_bytes();
  if (!ram || !bytes || size == 0) return 0;
  uint32_t value = 0;
  for (uint32_t i = 0; i < size && i < 4; ++i)
    value |= static_cast<uint32_t>(ram[(address + i) & (bytes - 1)]) << (8 * i);
  return value;
}

std::string system_cnf_boot_name(const std::string &system_cnf) {
  std::string text = system_cnf.substr(0, std::min<size_t>(system_cnf.size(), 2047));
  text = text_to_lower(text);
  size_t at = text.find("cdrom:");
  if (at == std::string::npos) return {};
  at += 6;
  while (at < text.size() && (text[at] == '/' || text[at] == '\\')) ++at;
  std::string name;
  while (at < text.size() && name.size() < 64) {
    const char c = text[at++];
    if (c == '\0' || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';') break;
    name.push_back(c);
  }
  return disc_file_name(name);
}

void arm_text_image_guard(const std::string &program_file, uint32_t load_address, const std::string &disc_path,
                          PS1::MountedDisc *disc) {
  if (!program_file.empty()) {
    KelvantorV4::OutsideFile in;  // never blocks on a FIFO or device
    if (in.open(program_file, 0)) {
      std::string exe(static_cast<size_t>(std::min<uint64_t>(in.size(), kExeReadMax)), '\0');
      exe.resize(in.read_at(0, exe.data(), exe.size()));
      if (register_image(exe, load_address)) {
        std::printf("kelvantor: text image guard armed (0x%08X..0x%08X, local EXE)\n", load_address,
                    load_address + static_cast<uint32_t>(exe.size() - kExeHeader));
        return;
      }
    }
  }
  if (!disc_path.empty()) {
    // One mount for every file read here.
    const std::shared_ptr<PS1::MountedDisc> own =
        disc && disc->mount_path() == disc_path ? nullptr : PS1::MountedDisc::MountFile(disc_path);
    PS1::MountedDisc &image = own ? *own : *disc;
    std::string name = disc_file_name(program_file);
    std::string exe;
    if (name.empty() || !read_disc_root_file(image, name, kExeReadMax, &exe)) {
      std::string cnf;
      if (read_disc_root_file(image, "SYSTEM.CNF", 2047, &cnf)) {
        const std::string boot = system_cnf_boot_name(cnf);
        if (!boot.empty() && read_disc_root_file(image, boot, kExeReadMax, &exe)) name = boot;
      }
    }
    if (register_image(exe, load_address)) {
      std::printf("kelvantor: text image guard armed (0x%08X..0x%08X, disc %s)\n", load_address,
                  load_address + static_cast<uint32_t>(exe.size() - kExeHeader), name.c_str());
      return;
    }
  }
  std::printf(
      "kelvantor: WARNING: text image guard NOT armed (no local EXE, no disc boot EXE) — native text "
      "dispatch will be conservative\n");
}
