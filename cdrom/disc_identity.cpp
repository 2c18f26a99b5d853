// Disc path resolution, identification and the TOC fingerprint.
#include "cdrom/disc_identity.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "cdrom/cdrom_util.h"
#include "cdrom/cue_sheet.h"
#include "cdrom/disc_roster.h"
#include "cdrom/iso_reader.h"
#include "cdrom/mounted_disc.h"
#include "core/hash.h"
#include "core/outside_file.h"

namespace fs = std::filesystem;

namespace KelvantorV4 {

namespace {

constexpr const char *kRawExtensions[] = {".bin", ".img", ".iso", ".car"};
constexpr uint32_t kSystemCnfMax = 4096;
constexpr uint64_t kScanBytesMax = 16u * 1024u * 1024u;
constexpr uint32_t kScanSectorsMax = 8192;
constexpr uint64_t kRawPvdOffset = 37656, kRawProbeMin = 39704;
constexpr uint64_t kCookedPvdOffset = 32768, kCookedProbeMin = 34816;

bool is_pvd(const uint8_t *s) { return s[0] == 1 && std::memcmp(s + 1, "CD001", 5) == 0 && s[6] == 1; }

std::string volume_id_of(const uint8_t *pvd) {
  std::string v(reinterpret_cast<const char *>(pvd + 40), 32);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
  return v;
}

bool has_raw_extension(const std::string &p) {
  for (const char *e : kRawExtensions)
    if (path_has_extension_ci(p, e)) return true;
  return false;
}

std::string absolute_or_self(const std::string &p) {
  try {
    const fs::path path(p);
    if (path.has_root_directory()) return p;
    std::error_code ec;
    const fs::path abs = fs::absolute(path, ec);
    return ec ? p : abs.string();
  } catch (...) {
    return p;
  }
}

bool exists_not_dir(const std::string &p) {
  std::error_code ec;
  const fs::file_status st = fs::status(p, ec);
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

bool same_file_path(const std::string &a, const std::string &b) {
  std::error_code ec;
  if (fs::exists(a, ec) && fs::exists(b, ec)) {
    const bool eq = fs::equivalent(a, b, ec);
    if (!ec) return eq;
  }
  return fs::path(a).lexically_normal() == fs::path(b).lexically_normal();
}

std::string quoted_name(const std::string &p) { return "\"" + fs::path(p).filename().string() + "\""; }

bool cue_owns(const CueSheet &sheet, const std::string &image) {
  if (!sheet.usable()) return false;
  for (const CueFileRef &f : sheet.files)
    if (same_file_path(f.resolved_path, image)) return true;
  return false;
}

std::string data_file_of(const CueSheet &sheet, const std::string &otherwise) {
  const uint64_t i = sheet.data_file_index();
  return i < sheet.files.size() ? sheet.files[i].resolved_path : otherwise;
}

// A raw image standing in for a cue sheet that cannot be mounted.
std::string cue_fallback_image(const std::string &cue, const CueSheet &sheet) {
  const uint64_t di = sheet.data_file_index();
  if (di < sheet.files.size() && sheet.files[di].binary && sheet.files[di].present)
    return sheet.files[di].resolved_path;
  for (const CueFileRef &f : sheet.files)
    if (f.binary && f.present) return f.resolved_path;
  for (const char *e : kRawExtensions) {
    const std::string candidate = fs::path(cue).replace_extension(e).string();
    if (exists_not_dir(candidate)) return candidate;
  }
  const fs::path folder = fs::path(cue).parent_path().empty() ? fs::path(".") : fs::path(cue).parent_path();
  const std::string stem = fs::path(cue).stem().string();
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path &p = it->path();
    if (p.stem().string() == stem && has_raw_extension(p.string())) return p.string();
  }
  return {};
}

void resolve_cue(const std::string &cue, DiscPathResolution &r) {
  const CueSheet sheet = parse_cue_sheet(cue);
  if (sheet.usable()) {
    r.cue_mounted = true;
    r.data_file = data_file_of(sheet, r.requested);
    return;
  }
  const std::string fallback = cue_fallback_image(cue, sheet);
  const std::string name = quoted_name(cue);
  if (!fallback.empty()) {
    r.mount_path = r.data_file = absolute_or_self(fallback);
    r.cue_fallback = true;
    r.note = "The cue sheet " + name + " does not resolve to a usable BINARY payload; falling back to " +
             quoted_name(fallback) + ". CD audio tracks described by the cue will not be available.";
    if (sheet.parsed && !sheet.problem.empty()) r.note += " Reason: " + sheet.problem + ".";
    return;
  }
  if (!sheet.parsed) {
    r.note = "The cue sheet " + name + " could not be read.";
  } else if (sheet.has_non_binary_file()) {
    r.note = "The cue sheet " + name +
             " references a non-BINARY track payload (WAVE/MP3), which has no fixed sector geometry and cannot be "
             "mounted.";
  } else if (!sheet.files.empty() && !sheet.problem.empty()) {
    r.note = "The cue sheet " + name + " cannot be mounted: " + sheet.problem + ".";
  } else if (!sheet.files.empty()) {
    std::string list;
    for (const CueFileRef &f : sheet.files) {
      if (f.present) continue;
      if (!list.empty()) list += ", ";
      list += "\"" + f.name + "\"";
    }
    r.note = "The cue sheet " + name + " references files that are not next to it: " + list + ".";
  } else {
    r.note = "The cue sheet " + name + " names no FILE.";
  }
}

void resolve_image(const std::string &image, DiscPathResolution &r) {
  const std::string own_cue = fs::path(image).replace_extension(".cue").string();
  std::string owner;
  if (exists_not_dir(own_cue) && cue_owns(parse_cue_sheet(own_cue), image)) owner = own_cue;
  if (owner.empty()) {
    const fs::path folder = fs::path(image).parent_path();
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string p = it->path().string();
      if (!path_has_extension_ci(p, ".cue") || same_file_path(p, own_cue)) continue;
      if (cue_owns(parse_cue_sheet(p), image)) {
        owner = p;
        break;
      }
    }
  }
  if (owner.empty()) return;
  const CueSheet sheet = parse_cue_sheet(owner);
  r.mount_path = absolute_or_self(owner);
  r.data_file = data_file_of(sheet, r.requested);
  r.cue_mounted = true;
  r.redirected_to_cue = true;
  if (sheet.tracks.size() > 1)
    r.note = "Mounting " + quoted_name(owner) + " instead of " + quoted_name(r.requested) + " so the disc's " +
             std::to_string(sheet.tracks.size()) + " tracks (including CD audio) are available.";
}

// The expected-serial check over scanned bytes.
bool expected_serial_in(const std::string &buffer, const std::string &expected, const std::string &boot_serial) {
  const std::string u = upper(expected);
  std::string a = u;
  if (u.size() == 10 && u[4] == '-') a = u.substr(0, 4) + "_" + u.substr(5, 3) + "." + u.substr(8, 2);
  auto found = [&](const std::string &needle) {
    if (needle.empty()) return false;
    for (unsigned char c : needle)
      if (c & 0x80) return false;  // a byte with its top bit set never matches
    return buffer.find(needle) != std::string::npos;
  };
  return found(u) || found(a) || (!boot_serial.empty() && boot_serial == u);
}

// The serial scan of the data track's first bytes (null when they could not
// be read: `failure` becomes the message), then the region.
void scan_data_track(const std::string *buffer, const char *failure, const std::string &expected, DiscIdentity &id) {
  if (buffer == nullptr) {
    id.message = failure;
  } else {
    if (id.boot_serial.empty()) id.boot_serial = scan_boot_serial(*buffer);
    if (id.expected_serial_given) id.expected_serial_found = expected_serial_in(*buffer, expected, id.boot_serial);
  }
  id.region = region_from_serial(id.boot_serial.empty() ? expected : id.boot_serial);
}

void finish_crc(uint32_t state, uint32_t expected_crc, DiscIdentity &id) {
  id.data_crc32 = ~state;
  id.crc_computed = true;
  if (id.crc_check_requested) id.crc_matches = id.data_crc32 == expected_crc;
}

void identify_chd(PS1::MountedDisc &disc, const std::string &expected, uint32_t expected_crc, bool compute,
                  DiscIdentity &id) {
  if (!disc.mounted()) {
    id.message = "Could not open or decode the CHD disc image.";
    if (!disc.open_error().empty()) id.message += "\nReason: " + disc.open_error() + ".";
    return;
  }
  PS1::ISOReader &reader = disc.reader();
  id.image_opened = true;
  uint8_t pvd[PS1::kCookedSectorSize];
  if (!reader.ReadSector(16, pvd) || !is_pvd(pvd)) {
    id.message = "No ISO9660 CD001 header was found in the CHD data track.";
    id.region = region_from_serial(expected);
    return;
  }
  id.iso_header_found = true;
  id.volume_id = volume_id_of(pvd);
  const uint32_t count = std::min(reader.GetSectorCount(), kScanSectorsMax);
  std::string buffer(size_t(count) * PS1::kCookedSectorSize, '\0');
  bool scanned = true;
  for (uint32_t i = 0; i < count && scanned; ++i)
    scanned = reader.ReadSector(i, reinterpret_cast<uint8_t *>(buffer.data()) + size_t(i) * PS1::kCookedSectorSize);
  scan_data_track(scanned ? &buffer : nullptr, "The CHD header is present, but its data track could not be scanned.",
                  expected, id);
  if (!compute) return;
  uint32_t state = 0xFFFFFFFFu;
  uint8_t raw[PS1::kRawSectorSize];
  const uint32_t total = reader.GetSectorCount();
  for (uint32_t i = 0; i < total; ++i) {
    if (!reader.ReadRawSector(i, raw)) {
      id.crc_computed = false;
      id.message = "The CHD opened, but a raw sector could not be decoded.";
      return;
    }
    state = crc32_update(state, raw, sizeof raw);
  }
  finish_crc(state, expected_crc, id);
}

void identify_data_file(const DiscPathResolution &r, const std::string &expected, uint32_t expected_crc, bool compute,
                        DiscIdentity &id) {
  OutsideFile in;  // never blocks on a FIFO or device
  if (!in.open(r.data_file, 0)) {
    id.message = r.note.empty() ? "Could not open the disc image or its CUE-referenced BIN file." : r.note;
    return;
  }
  id.image_opened = true;
  const uint64_t size = in.size();
  uint8_t pvd[PS1::kCookedSectorSize];
  bool found = size >= kRawProbeMin && in.read_at(kRawPvdOffset, pvd, sizeof pvd) == sizeof pvd && is_pvd(pvd);
  if (!found)
    found = size >= kCookedProbeMin && in.read_at(kCookedPvdOffset, pvd, sizeof pvd) == sizeof pvd && is_pvd(pvd);
  if (!found) {
    id.message = "No ISO9660 CD001 header was found at the standard PS1 disc locations.";
    id.region = region_from_serial(expected);
    return;
  }
  id.iso_header_found = true;
  id.volume_id = volume_id_of(pvd);
  std::string buffer(static_cast<size_t>(std::min(size, kScanBytesMax)), '\0');
  const bool scanned = in.read_at(0, buffer.data(), buffer.size()) == buffer.size();
  scan_data_track(scanned ? &buffer : nullptr, "The ISO header is present, but the image could not be scanned.",
                  expected, id);
  if (!compute) return;
  constexpr size_t kChunk = 1u << 20;
  std::vector<uint8_t> chunk(kChunk);
  uint32_t state = 0xFFFFFFFFu;
  for (uint64_t off = 0;;) {
    const size_t got = in.read_at(off, chunk.data(), chunk.size());
    if (got == 0) break;
    state = crc32_update(state, chunk.data(), got);
    off += got;
  }
  finish_crc(state, expected_crc, id);
}

}  // namespace

std::string hex_lower(const uint8_t *bytes, size_t count) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 15]);
  }
  return out;
}

DiscPathResolution resolve_disc_path(const std::string &chosen) {
  DiscPathResolution r;
  try {
    r.requested = absolute_or_self(chosen);
    r.mount_path = r.data_file = r.requested;
    if (r.requested.empty() || path_has_extension_ci(r.requested, ".chd")) return r;
    if (path_has_extension_ci(r.requested, ".cue")) {
      resolve_cue(r.requested, r);
    } else if (has_raw_extension(r.requested)) {
      resolve_image(r.requested, r);
    }
  } catch (...) {
    // A path the file-system library cannot take is mounted as it is.
  }
  return r;
}

std::string scan_boot_serial(const std::string &b) {
  for (size_t p = 0; p + 6 < b.size(); ++p) {
    if (std::tolower(static_cast<unsigned char>(b[p])) != 'c' || upper(b.substr(p, 6)) != "CDROM:") continue;
    size_t i = p + 6;
    while (i < b.size() && (b[i] == '\\' || b[i] == '/')) ++i;
    std::string text;
    for (; i < b.size() && text.size() <= 32; ++i) {
      const char c = b[i];
      if (c == '\0' || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';') break;
      text.push_back(c);
    }
    const size_t slash = text.find_last_of("\\/");
    if (slash != std::string::npos) text = text.substr(slash + 1);
    const std::string key = disc_roster_serial_key(text);
    if (key.size() == 10 && key[4] == '-') return key;
  }
  return {};
}

std::string region_from_serial(const std::string &serial) {
  if (serial.size() < 4) return {};
  const std::string p = upper(serial.substr(0, 4));
  if (p == "SCUS" || p == "SLUS" || p == "LSP9") return "NTSC-U";
  if (p == "SCES" || p == "SLES" || p == "SCED" || p == "SLED") return "PAL";
  if (p == "SCPS" || p == "SLPS" || p == "SLPM" || p == "SCPM" || p == "ESPM") return "NTSC-J";
  return {};
}

std::string disc_toc_text(PS1::ISOReader &reader) {
  const uint32_t n = reader.TrackCount() == 0 ? 1u : static_cast<uint32_t>(reader.TrackCount());
  std::string text =
      "kelvantor-toc-v1\ntracks=" + std::to_string(n) + "\nleadout=" + std::to_string(reader.GetSectorCount()) + "\n";
  for (uint32_t i = 1; i <= n; ++i) {
    const int t = static_cast<int>(i);
    text += "t=" + std::to_string(i) + ",a=" + (reader.TrackIsAudio(t) ? "1" : "0") +
            ",start=" + std::to_string(reader.TrackStartLBA(t)) +
            ",pregap=" + std::to_string(reader.TrackPregapLBA(t)) + "\n";
  }
  return text;
}

std::string disc_toc_fingerprint(PS1::ISOReader &reader) {
  const std::string text = disc_toc_text(reader);
  uint8_t digest[32];
  psx_sha256_compute(text.data(), text.size(), digest);
  return hex_lower(digest, sizeof digest);
}

void apply_netplay_disc_expect(DiscIdentity &id, const NetplayDiscExpect &expect) {
  id.netplay_accepted = true;
  id.netplay_message.clear();
  char text[160];
  text[0] = '\0';
  if (!id.toc_opened) {
    std::snprintf(text, sizeof text, "%s", "Disc TOC could not be opened for netplay.");
  } else if (expect.require_full_cue == 1 && !id.image_is_chd && (id.cue_fallback || !id.cue_mounted)) {
    std::snprintf(text, sizeof text, "%s",
                  "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump.");
  } else if (expect.required_track_count >= 1 &&
             static_cast<int64_t>(id.track_count) != static_cast<int64_t>(expect.required_track_count)) {
    std::snprintf(text, sizeof text,
                  "Disc has %d track(s); netplay requires %d (use the supported multi-track .cue dump).",
                  static_cast<int>(id.track_count), static_cast<int>(expect.required_track_count));
  } else if (expect.check_leadout == 1 && id.leadout != expect.required_leadout_lba) {
    std::snprintf(text, sizeof text, "Disc lead-out LBA %u != required %u.", id.leadout, expect.required_leadout_lba);
  } else if (!expect.required_toc_fingerprint.empty() && expect.required_toc_fingerprint != id.toc_fingerprint) {
    std::snprintf(text, sizeof text, "%s", "Disc TOC fingerprint does not match this build's required dump.");
  } else {
    return;
  }
  id.netplay_accepted = false;
  id.netplay_message = text;
}

std::shared_ptr<PS1::MountedDisc> mount_disc(const std::string &chosen) {
  return PS1::MountedDisc::Mount(chosen, resolve_disc_path(chosen));
}

DiscIdentity identify_disc(const std::string &path, const std::string &expected, uint32_t expected_crc, bool check_crc,
                           bool compute_crc, const NetplayDiscExpect *expect) {
  return identify_disc(*mount_disc(path), expected, expected_crc, check_crc, compute_crc, expect);
}

DiscIdentity identify_disc(PS1::MountedDisc &disc, const std::string &expected, uint32_t expected_crc, bool check_crc,
                           bool compute_crc, const NetplayDiscExpect *expect) {
  DiscIdentity id;
  id.expected_serial_given = !expected.empty();
  id.crc_check_requested = check_crc;
  const DiscPathResolution &r = disc.resolution();
  id.cue_mounted = r.cue_mounted;
  id.cue_fallback = r.cue_fallback;
  id.redirected_to_cue = r.redirected_to_cue;
  if (disc.mounted()) {
    PS1::ISOReader &toc = disc.reader();
    id.toc_opened = true;
    uint8_t pvd[PS1::kCookedSectorSize];
    if (toc.ReadSector(16, pvd) && is_pvd(pvd)) {
      std::string cnf(kSystemCnfMax, '\0');
      cnf.resize(
          static_cast<size_t>(toc.ReadFile("SYSTEM.CNF", reinterpret_cast<uint8_t *>(cnf.data()), kSystemCnfMax)));
      id.boot_serial = scan_boot_serial(cnf);
    }
    id.track_count = std::max<uint32_t>(1, static_cast<uint32_t>(toc.TrackCount()));
    id.leadout = toc.GetSectorCount();
    id.toc_fingerprint = disc_toc_fingerprint(toc);
  } else {
    id.message = "Could not mount the disc image for TOC inspection (missing track FILE or unreadable cue).";
  }
  id.image_is_chd = path_has_extension_ci(r.mount_path, ".chd");
  if (id.image_is_chd) identify_chd(disc, expected, expected_crc, compute_crc, id);
  else identify_data_file(r, expected, expected_crc, compute_crc, id);
  if (expect) apply_netplay_disc_expect(id, *expect);
  else if (!id.toc_opened) id.netplay_accepted = false;
  return id;
}

}  // namespace KelvantorV4
