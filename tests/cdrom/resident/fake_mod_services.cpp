#include "fake_mod_services.h"

#include <memory>
#include <mutex>
#include <set>

#include "cdrom/cdrom_mod_hooks.h"
#include "cdrom/iso_reader.h"
#include "mods/mod_runtime.h"

namespace fake_mods {
namespace {
std::string g_fingerprint;
std::string g_image;
std::map<std::string, int64_t> g_counters;
int g_file_reads = 0;
std::vector<uint8_t> g_ram(2 * 1024 * 1024);

std::set<const PS1::ISOReader *> g_readers;
std::mutex g_mutex;  // preparations may run on several threads

PS1::ISOReader *mounted(PS1::ISOReader &own) {
  PS1::ISOReader *r = g_image.empty() ? nullptr : KelvantorV4::mod_disc_read_reader(g_image, own);
  std::lock_guard<std::mutex> lock(g_mutex);
  if (r && r != &own) g_readers.insert(r);
  return r;
}
}  // namespace

void reset() {
  g_fingerprint.clear();
  g_image.clear();
  g_counters.clear();
  g_readers.clear();
  g_file_reads = 0;
  std::fill(g_ram.begin(), g_ram.end(), 0);
}
void set_fingerprint(const std::string &fingerprint) { g_fingerprint = fingerprint; }
void set_image(const std::string &path) { g_image = path; }
const std::map<std::string, int64_t> &counters() { return g_counters; }
int64_t counter(const std::string &name) {
  auto it = g_counters.find(name);
  return it == g_counters.end() ? 0 : it->second;
}
int session_readers() { return int(g_readers.size()); }
int file_reads() { return g_file_reads; }
std::vector<uint8_t> &guest_ram() { return g_ram; }

}  // namespace fake_mods

namespace KelvantorV4 {

std::string mod_runtime_fingerprint() { return fake_mods::g_fingerprint; }

bool mod_runtime_read_disc_file_sectors(const std::string &path, uint32_t max_size, std::vector<uint8_t> *bytes,
                                        uint32_t *lba, uint32_t *size, std::string *error) {
  {
    std::lock_guard<std::mutex> lock(fake_mods::g_mutex);
    ++fake_mods::g_file_reads;
  }
  PS1::ISOReader own;
  PS1::ISOReader *reader = fake_mods::mounted(own);
  if (!reader) return (*error = "cannot open disc"), false;
  PS1::ISOFileEntry e;
  if (!reader->FindFile(path, &e)) return (*error = "not found on the disc"), false;
  if (e.size == 0 || e.size > 737280000u || (max_size && e.size > max_size))
    return (*error = "unsupported size " + std::to_string(e.size)), false;
  std::vector<uint8_t> data(size_t((e.size + 2047) / 2048) * 2048);
  for (size_t i = 0; i * 2048 < data.size(); ++i)
    if (!reader->ReadSector(e.lba + uint32_t(i), data.data() + i * 2048))
      return (*error = "unreadable sector " + std::to_string(e.lba + i)), false;
  *bytes = std::move(data);
  *lba = e.lba;
  *size = e.size;
  return true;
}

}  // namespace KelvantorV4

extern "C" {

int psx_mod_disc_file_extent(const char *path, uint32_t *lba, uint32_t *size) {
  PS1::ISOReader own;
  PS1::ISOReader *reader = fake_mods::mounted(own);
  PS1::ISOFileEntry e;
  if (!reader || !path || !reader->FindFile(path, &e)) return 0;
  if (lba) *lba = e.lba;
  if (size) *size = e.size;
  return 1;
}

void psx_mod_counter_add(const char *name, uint32_t amount) {
  std::lock_guard<std::mutex> lock(fake_mods::g_mutex);
  fake_mods::g_counters[name] += amount;
}

uint32_t psx_mod_read_byte(uint32_t address) {
  const uint32_t offset = address & 0x1FFFFFFFu;
  return offset < fake_mods::g_ram.size() ? fake_mods::g_ram[offset] : 0;
}

uint64_t s_frame_count = 0;
uint64_t psx_get_cycle_count(void) { return 0; }

}  // extern "C"

// The pack sources reach the fake (and the real disc-read session) through
// the disc's mod table, as they reach the mod runtime in the product; filled
// before any test runs.
namespace {
const bool g_fake_services_filled = [] {
  CdromModHooks &t = g_cdrom_mod_hooks;
  t.counter_add = psx_mod_counter_add;
  t.disc_file_extent = psx_mod_disc_file_extent;
  t.read_disc_file_sectors = KelvantorV4::mod_runtime_read_disc_file_sectors;
  t.fingerprint = KelvantorV4::mod_runtime_fingerprint;
  t.read_session_open = KelvantorV4::mod_disc_read_session_open;
  t.read_session_close = KelvantorV4::mod_disc_read_session_close;
  t.read_byte = psx_mod_read_byte;
  return true;
}();
}  // namespace
