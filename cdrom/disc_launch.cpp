// Disc and BIOS launch checks.
#include "cdrom/disc_launch.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "app/command_line.h"
#include "app/start_status.h"
#include "cdrom/cue_sheet.h"
#include "cdrom/iso_reader.h"
#include "core/bios_backend.h"
#include "core/hash.h"
#include "core/outside_file.h"

namespace fs = std::filesystem;

namespace {

std::string s_wrong_disc_sentence;
std::string s_own_bios_image;

constexpr uint64_t kBiosReadMax = 16u * 1024u * 1024u;
constexpr uint32_t kSystemCnfMax = 4096;

std::string upper(std::string s) {
  for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool regular_file(const std::string &p) {
  std::error_code ec;
  return !p.empty() && fs::is_regular_file(p, ec);
}

uint32_t le32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Reads the file `wanted` (upper case, no version) from the root directory of
// the mounted image, at most `limit` bytes; false when the image has no ISO
// 9660 volume or no such file.
bool read_root_file(PS1::ISOReader &reader, const std::string &wanted, uint32_t limit, std::string &out) {
  uint8_t sector[2048];
  if (!reader.ReadSector(16, sector) || sector[0] != 1 || std::memcmp(sector + 1, "CD001", 5) != 0 ||
      sector[6] != 1)
    return false;
  const uint32_t root_lba = le32(sector + 156 + 2);
  const uint32_t root_size = std::min<uint32_t>(le32(sector + 156 + 10), 64u * 2048u);
  for (uint32_t off = 0; off < root_size; off += 2048) {
    if (!reader.ReadSector(root_lba + off / 2048, sector)) return false;
    for (uint32_t pos = 0; pos < 2048;) {
      const uint8_t len = sector[pos];
      if (len == 0 || pos + len > 2048 || len < 34) break;
      const uint8_t name_len = sector[pos + 32];
      if (33u + name_len <= len) {
        std::string name(reinterpret_cast<const char *>(sector + pos + 33), name_len);
        name = upper(name.substr(0, name.find(';')));
        if (name == wanted) {
          const uint32_t lba = le32(sector + pos + 2);
          const uint32_t size = std::min(le32(sector + pos + 10), limit);
          out.clear();
          uint8_t data[2048];
          for (uint32_t done = 0; done < size; done += 2048) {
            if (!reader.ReadSector(lba + done / 2048, data)) return false;
            out.append(reinterpret_cast<const char *>(data), std::min<uint32_t>(2048, size - done));
          }
          return true;
        }
      }
      pos += len;
    }
  }
  return false;
}

bool read_system_cnf(PS1::ISOReader &reader, std::string &out) {
  return read_root_file(reader, "SYSTEM.CNF", kSystemCnfMax, out);
}

}  // namespace

bool read_disc_root_file(const std::string &image, const std::string &name, uint32_t limit, std::string *out) {
  PS1::ISOReader reader;
  if (!out || !reader.Open(image)) return false;
  return read_root_file(reader, upper(name), limit, *out);
}

namespace KelvantorV4 {

DiscPathResolution resolve_disc_path(const std::string &chosen) {
  DiscPathResolution r;
  r.requested = chosen;
  if (!regular_file(chosen)) {
    r.error = true;
    r.note = "The disc image does not exist.";
    return r;
  }
  if (path_has_extension_ci(chosen, ".cue")) {
    const CueSheet sheet = parse_cue_sheet(chosen);
    r.mount_path = chosen;
    if (sheet.parsed && !sheet.files.empty()) r.data_file = sheet.files[sheet.data_file_index()].resolved_path;
    return r;
  }
  r.mount_path = chosen;
  r.data_file = chosen;
  // A track file beside the cue sheet that names it: mount the cue sheet.
  std::error_code ec;
  const fs::path p(chosen);
  const fs::path folder = p.parent_path().empty() ? fs::path(".") : p.parent_path();
  const fs::path target = fs::weakly_canonical(p, ec);
  for (const auto &entry : fs::directory_iterator(folder, ec)) {
    const std::string candidate = entry.path().string();
    if (!path_has_extension_ci(candidate, ".cue") || !regular_file(candidate)) continue;
    const CueSheet sheet = parse_cue_sheet(candidate);
    for (const CueFileRef &f : sheet.files) {
      std::error_code ec2;
      if (f.present && fs::weakly_canonical(f.resolved_path, ec2) == target) {
        r.mount_path = candidate;
        return r;
      }
    }
  }
  return r;
}

std::string resolve_bios_rom(const std::string &path) { return path; }

std::string scan_boot_serial(const std::string &b) {
  auto alpha = [&](size_t i) { return std::isalpha(static_cast<unsigned char>(b[i])) != 0; };
  auto digit = [&](size_t i) { return std::isdigit(static_cast<unsigned char>(b[i])) != 0; };
  for (size_t i = 0; i + 11 <= b.size(); ++i) {
    if (i > 0 && alpha(i - 1)) continue;
    if (!(alpha(i) && alpha(i + 1) && alpha(i + 2) && alpha(i + 3))) continue;
    if (b[i + 4] != '_' && b[i + 4] != '-') continue;
    if (digit(i + 5) && digit(i + 6) && digit(i + 7) && b[i + 8] == '.' && digit(i + 9) && digit(i + 10))
      return upper(b.substr(i, 4)) + "-" + b.substr(i + 5, 3) + b.substr(i + 9, 2);
  }
  return {};
}

std::string serial_key(const std::string &serial) {
  const std::string s = upper(serial);
  const std::string scanned = scan_boot_serial(s);
  if (!scanned.empty()) return scanned;
  if (s.size() == 10 && s[4] == '-') return s;
  if (s.size() == 9 && std::all_of(s.begin(), s.begin() + 4, ::isalpha) &&
      std::all_of(s.begin() + 4, s.end(), ::isdigit))
    return s.substr(0, 4) + "-" + s.substr(4);
  return s;
}

}  // namespace KelvantorV4

DiscValidation validate_disc_image(const std::string &path, const std::string &expected_serial) {
  DiscValidation v;
  const std::string expected = KelvantorV4::serial_key(expected_serial);
  const KelvantorV4::DiscPathResolution r = KelvantorV4::resolve_disc_path(path);
  PS1::ISOReader reader;
  if (r.mount_path.empty() || !reader.Open(r.mount_path)) {
    v.message = "The disc image could not be opened.";
    if (!reader.LastOpenError().empty()) v.message += "\nReason: " + reader.LastOpenError() + ".";
    return v;
  }
  v.opened = true;
  std::string cnf;
  uint8_t pvd[2048];
  v.iso9660 = reader.ReadSector(16, pvd) && pvd[0] == 1 && std::memcmp(pvd + 1, "CD001", 5) == 0;
  if (!v.iso9660) {
    v.message = "The image holds no ISO 9660 file system.";
    return v;
  }
  if (read_system_cnf(reader, cnf)) v.serial = KelvantorV4::scan_boot_serial(cnf);
  v.serial_ok = expected.empty() || v.serial == expected;
  if (!v.serial_ok) {
    v.message = "The disc header is readable, but it does not contain the expected game ID " + expected +
                " in the early disc metadata.";
    v.wrong_disc_sentence = v.serial.empty()
                                ? "No serial was found on this disc. This build needs " + expected + "."
                                : "This disc is " + v.serial + ". This build needs " + expected + ".";
  }
  return v;
}

bool validate_disc_for_launch(const std::string &path, const std::string &expected_serial) {
  s_wrong_disc_sentence.clear();
  const DiscValidation v = validate_disc_image(path, expected_serial);
  if (!v.opened) {
    const std::string text = v.message + "\n\nSelected path:\n" + path;
    player_message_post("Disc Image Not Found", text);
    std::fprintf(stderr, "%s: %s\n", "Disc Image Not Found", text.c_str());
    start_message_box(!g_headless && !g_hidden_window, "Disc Image Not Found", text);
    return false;
  }
  if (!v.wrong_disc_sentence.empty()) {
    s_wrong_disc_sentence = v.wrong_disc_sentence;
    player_message_post("Disc verification failed", v.wrong_disc_sentence);
    std::fprintf(stderr, "Disc verification failed: %s\n", v.wrong_disc_sentence.c_str());
    start_message_box(s_start_interactive && !g_headless, "Disc verification failed", v.wrong_disc_sentence);
    return false;
  }
  if (!v.iso9660) {
    const std::string text =
        v.message + "\n\nThis may be the wrong game or a corrupt image. The runtime will try to run it anyway.";
    player_message_post("Disc Image Warning", text);
    std::fprintf(stderr, "%s: %s\n", "Disc Image Warning", text.c_str());
    start_message_box(!g_headless && !g_hidden_window, "Disc Image Warning", text);
  }
  return true;
}

const std::string &wrong_disc_sentence() { return s_wrong_disc_sentence; }

const BiosBackend *bios_backend_for_file(const char *path, uint32_t *crc, uint64_t *size) {
  if (!path) return nullptr;
  KelvantorV4::OutsideFile in;  // never blocks on a FIFO or device
  if (!in.open(path, 0)) return nullptr;
  if (size) *size = in.size();
  if (in.size() == 0 || in.size() > kBiosReadMax) return nullptr;
  std::vector<uint8_t> bytes(static_cast<size_t>(in.size()));
  if (in.read_at(0, bytes.data(), bytes.size()) != bytes.size()) return nullptr;
  const uint32_t c = crc32_compute(bytes.data(), bytes.size());
  if (crc) *crc = c;
  for (uint32_t i = 0; i < psx_bios_registry_count; ++i) {
    const BiosBackend *b = psx_bios_registry[i];
    if (b && b->image && b->image->size == bytes.size() && b->image->crc32 == c) return b;
  }
  return nullptr;
}

std::string bios_accepted_images() {
  std::string out;
  auto add = [&](const char *name, uint64_t bytes) {
    if (!out.empty()) out += ", ";
    out += std::string(name ? name : "?") + " (" + std::to_string(bytes / 1024) + " KB)";
  };
  for (uint32_t i = 0; i < psx_bios_registry_count; ++i) {
    const BiosBackend *b = psx_bios_registry[i];
    if (b && b->image && !b->image->builtin) add(b->image->image_id, b->image->size);
  }
  if (out.empty())
    for (const PsxKnownBiosImage &k : psx_known_bios_images) add(k.label, k.size);
  return out;
}

void bios_set_own_image_path(const std::string &path) { s_own_bios_image = path; }

bool validate_bios_for_launch(const std::string &path) {
  uint32_t crc = 0;
  uint64_t size = 0;
  if (const BiosBackend *b = bios_backend_for_file(path.c_str(), &crc, &size)) return psx_bios_activate(b) != 0;
  // A build without any compiled BIOS code runs the BIOS in the interpreter:
  // a known retail image or the build's own open BIOS. Where compiled BIOS
  // code exists, only the images it was made from are safe.
  const bool bios_sized = size == 524288u && psx_bios_registry_count == 0;
  if (bios_sized && psx_bios_module_known_id(crc, static_cast<uint32_t>(size))) return true;
  if (bios_sized && !s_own_bios_image.empty()) {
    std::error_code ec;
    if (fs::equivalent(path, s_own_bios_image, ec)) return true;
  }
  char text[512];
  std::snprintf(text, sizeof text,
                "That BIOS (%llu bytes, CRC32 %08X) is not an image this build was compiled from.\n\n"
                "This build accepts: %s\n\nThe compiled-in code would execute against mismatched data and crash.",
                static_cast<unsigned long long>(size), crc, bios_accepted_images().c_str());
  player_message_post("BIOS Mismatch", text);
  std::fprintf(stderr, "%s: %s\n", "BIOS Mismatch", text);
  start_message_box(!g_headless && !g_hidden_window, "BIOS Mismatch", text);
  return false;
}
