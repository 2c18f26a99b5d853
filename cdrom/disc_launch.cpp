// Disc and BIOS launch checks.
#include "cdrom/disc_launch.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "cdrom/cdrom_util.h"
#include "cdrom/cue_sheet.h"
#include "cdrom/iso_reader.h"
#include "cdrom/mounted_disc.h"
#include "core/bios_backend.h"
#include "core/bios_module.h"
#include "core/hash.h"
#include "core/outside_file.h"
#include "core/process.h"
#include "core/text.h"

namespace fs = std::filesystem;

namespace {

std::string s_wrong_disc_sentence;
std::string s_own_bios_image;
BiosModuleServices s_module_services;
const DiscLaunchSettings *s_launch_settings = nullptr;

bool launch_flag(const bool *DiscLaunchSettings::*member) {
  return s_launch_settings && s_launch_settings->*member && *(s_launch_settings->*member);
}
bool launch_headless() { return launch_flag(&DiscLaunchSettings::headless); }
bool launch_hidden_window() { return launch_flag(&DiscLaunchSettings::hidden_window); }
bool launch_start_interactive() { return launch_flag(&DiscLaunchSettings::start_interactive); }

template <typename T>
const T &launch_value(const T *DiscLaunchSettings::*member) {
  static const T kEmpty{};
  return s_launch_settings && s_launch_settings->*member ? *(s_launch_settings->*member) : kEmpty;
}
const std::string &launch_bios_exe_dir() { return launch_value(&DiscLaunchSettings::bios_exe_dir); }
const std::vector<std::string> &launch_roster() { return launch_value(&DiscLaunchSettings::disc_metadata_roster); }
const std::vector<std::string> &launch_route_serials() { return launch_value(&DiscLaunchSettings::route_disc_serials); }
const std::vector<int32_t> &launch_program_discs() { return launch_value(&DiscLaunchSettings::program_discs); }

void launch_message_box(bool allowed, const std::string &title, const std::string &text, bool information = false) {
  psx_process_start_message_box(allowed ? 1 : 0, title.c_str(), text.c_str(), information ? 1 : 0);
}

constexpr uint64_t kKnownBiosSize = 524288;

// One player-facing refusal or warning: the player message, the standard
// error line and, where allowed, a warning box.
void post_and_log(const std::string &title, const std::string &text, bool box_allowed) {
  psx_process_player_message_post(title.c_str(), text.c_str());
  std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
  launch_message_box(box_allowed, title, text);
}

// The serial to judge a disc by against the disc-serials list when its boot
// serial is missing: the first configured serial found on the disc.
std::string serial_for_list_judgement(PS1::MountedDisc &disc, const KelvantorV4::DiscIdentity &id,
                                      const std::string &expected) {
  const std::string &path = disc.chosen();
  if (!id.boot_serial.empty() || !expected.empty() || !id.image_opened || !id.iso_header_found ||
      launch_route_serials().empty() || KelvantorV4::disc_roster_index(launch_roster(), path) >= 0)
    return id.boot_serial;
  for (const std::string &s : launch_route_serials()) {
    if (s.empty()) continue;
    if (KelvantorV4::identify_disc(disc, s).expected_serial_found) return upper(s);
  }
  return {};
}

int module_supported(const char *dir) {
  return s_module_services.supported ? s_module_services.supported(dir) : psx_bios_module_supported(dir);
}

bool building_possible() {
  return !launch_bios_exe_dir().empty() && module_supported(launch_bios_exe_dir().c_str()) != 0;
}

// Whether some image this build accepts has `size` bytes.
bool accepted_bios_size(uint64_t size) {
  if (size == kKnownBiosSize) return true;  // the known retail images and the open BIOS
  for (uint32_t i = 0; i < psx_bios_registry_count; ++i) {
    const BiosBackend *b = psx_bios_registry[i];
    if (b && b->image && b->image->size == size) return true;
  }
  return false;
}

}  // namespace

namespace KelvantorV4 {

std::vector<std::string> &required_disc_sha256() {
  static std::vector<std::string> list;
  return list;
}

std::vector<std::string> &required_disc_fps() {
  static std::vector<std::string> list;
  return list;
}

bool required_disc_content_matches(const std::string &path, const std::vector<std::string> &digests, std::string *error,
                                   const std::vector<std::string> &fingerprints) {
  if (digests.empty() && fingerprints.empty()) return true;
  return required_disc_content_matches(*mount_disc(path), digests, error, fingerprints);
}

bool required_disc_content_matches(PS1::MountedDisc &disc, const std::vector<std::string> &digests, std::string *error,
                                   const std::vector<std::string> &fingerprints) {
  const std::string &path = disc.chosen();
  if (digests.empty() && fingerprints.empty()) return true;
  auto fail = [&](const std::string &text) {
    if (error) *error = text;
    return false;
  };
  if (!fingerprints.empty()) {
    uint8_t pvd[PS1::kCookedSectorSize];
    const bool readable = !path.empty() && disc.mounted() && disc.reader().ReadSector(16, pvd) && pvd[0] == 1 &&
                          std::memcmp(pvd + 1, "CD001", 5) == 0 && pvd[6] == 1;
    if (!readable)
      return fail("Cannot verify the required original disc layout. Select the original supported disc image.");
    const std::string fp = disc_toc_fingerprint(disc.reader());
    if (std::find(fingerprints.begin(), fingerprints.end(), fp) == fingerprints.end())
      return fail("Unsupported disc layout. Use the original disc and track layout; apply changes through Mods.");
  }
  if (!digests.empty()) {
    std::string digest, detail;
    if (path.empty() || !disc_content_sha256(disc, &digest, &detail))
      return fail("Cannot verify the required original disc. " +
                  (detail.empty() ? std::string("Select the original supported disc image.") : detail));
    if (std::find(digests.begin(), digests.end(), digest) == digests.end())
      return fail("Unsupported disc image. Use the verified original disc; apply changes through Mods. Disc SHA-256: " +
                  digest);
  }
  return true;
}

bool disc_content_sha256(const std::string &path, std::string *digest, std::string *error) {
  return disc_content_sha256(*mount_disc(path), digest, error);
}

bool disc_content_sha256(PS1::MountedDisc &disc, std::string *digest, std::string *error) {
  const std::string &path = disc.chosen();
  if (digest) digest->clear();
  if (path.empty()) return true;
  auto fail = [&](const std::string &text) {
    if (error) *error = text;
    return false;
  };
  const DiscPathResolution &r = disc.resolution();
  uint8_t out[32];
  if (path_has_extension_ci(r.mount_path, ".chd")) {
    if (!disc.mounted()) return fail("cannot decode image fingerprint: " + r.mount_path);
    PS1::ISOReader &reader = disc.reader();
    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    uint8_t raw[PS1::kRawSectorSize];
    const uint32_t count = reader.GetSectorCount();
    for (uint32_t i = 0; i < count; ++i) {
      if (!reader.ReadRawSector(i, raw)) {
        psx_sha256_final(&ctx, out);  // releases the digest context
        return fail("cannot finish decoding image fingerprint: " + r.mount_path);
      }
      psx_sha256_update(&ctx, raw, sizeof raw);
    }
    psx_sha256_final(&ctx, out);
  } else {
    // Only a regular file is hashed: a FIFO or device named as a disc never
    // blocks the start.
    OutsideFile probe;
    if (!probe.open(r.data_file, 0)) return fail("cannot fingerprint image: " + r.data_file);
    probe.close();
    const int rc = psx_sha256_file(r.data_file.c_str(), out);
    if (rc == 1) return fail("cannot fingerprint image: " + r.data_file);
    if (rc != 0) return fail("cannot finish fingerprinting image: " + r.data_file);
  }
  if (digest) *digest = hex_lower(out, sizeof out);
  return true;
}

std::string bios_model_token(const std::string &path) {
  std::string stem;
  try {
    stem = fs::path(path).stem().string();
  } catch (...) {
    return {};
  }
  const size_t hyphen = stem.rfind('-');
  if (hyphen != std::string::npos) stem = stem.substr(hyphen + 1);
  return upper(stem);
}

bool bios_name_matches(const std::string &candidate, const std::string &token) {
  if (token.empty()) return false;
  std::string ext;
  try {
    ext = fs::path(candidate).extension().string();
  } catch (...) {
    return false;
  }
  ext = text_to_lower(ext);
  if (ext != ".bin" && ext != ".rom") return false;
  return bios_model_token(candidate) == token;
}

std::string resolve_bios_rom(const std::string &p) {
  if (p.empty()) return p;
  try {
    std::error_code ec;
    const fs::file_status st = fs::status(p, ec);
    if (!ec && fs::exists(st) && !fs::is_directory(st)) return p;
    const std::string token = bios_model_token(p);
    const fs::path parent = fs::path(p).parent_path().empty() ? fs::path(".") : fs::path(p).parent_path();
    for (const fs::path &folder : {parent, parent / "bios"}) {
      std::error_code dec;
      if (!fs::is_directory(folder, dec)) continue;
      for (fs::directory_iterator it(folder, dec), end; !dec && it != end; it.increment(dec)) {
        std::error_code tec;
        if (!it->is_regular_file(tec) || tec) continue;  // links followed; unreadable types skipped
        if (bios_name_matches(it->path().string(), token)) return it->path().string();
      }
    }
  } catch (...) {
    // A path the file-system library cannot take is loaded as given.
  }
  return p;
}

}  // namespace KelvantorV4

DiscValidation validate_disc_image(const std::string &path, const std::string &title_serial) {
  return validate_disc_image(*KelvantorV4::mount_disc(path), title_serial);
}

DiscValidation validate_disc_image(PS1::MountedDisc &disc, const std::string &title_serial) {
  const std::string &path = disc.chosen();
  DiscValidation v;
  const std::string expected = KelvantorV4::disc_roster_expected_serial(launch_roster(), launch_route_serials(),
                                                                        launch_program_discs(), path, title_serial);
  const KelvantorV4::DiscIdentity id = KelvantorV4::identify_disc(disc, expected);
  const std::string judged = serial_for_list_judgement(disc, id, expected);
  int judgement = 0;
  if (expected.empty() && id.image_opened && id.iso_header_found &&
      KelvantorV4::disc_roster_index(launch_roster(), path) < 0)
    judgement = KelvantorV4::disc_roster_judge_serial(launch_route_serials(), launch_roster().size(), judged);
  v.opened = id.image_opened;
  v.iso9660 = id.iso_header_found;
  v.serial_ok = !expected.empty() ? id.expected_serial_found : judgement != 2;
  v.message = id.message;
  if (id.image_opened && !id.toc_opened) {
    // The file is there but the drive could not mount it: refused as not
    // found, with the reason the reader gave (the cue sheet or track file at
    // fault, a truncated image).
    const KelvantorV4::DiscPathResolution &r = disc.resolution();
    v.opened = false;
    v.message = r.note.empty() ? "The disc image could not be mounted." : r.note;
    if (!disc.open_error().empty()) v.message += "\nReason: " + disc.open_error() + ".";
    return v;
  }
  if (v.opened && v.iso9660 && !v.serial_ok) {
    if (v.message.empty() && !expected.empty())
      v.message = "The disc header is readable, but it does not contain the expected game ID " + upper(expected) +
                  " in the early disc metadata.";
    const std::string list = KelvantorV4::disc_roster_serial_list(
        !expected.empty() ? std::vector<std::string>{upper(expected)} : launch_route_serials());
    v.wrong_disc_sentence = KelvantorV4::disc_roster_wrong_disc_sentence(id.boot_serial, list);
  }
  return v;
}

bool validate_disc_for_launch(const std::string &path, const std::string &title_serial) {
  return validate_disc_for_launch(*KelvantorV4::mount_disc(path), title_serial);
}

bool validate_disc_for_launch(PS1::MountedDisc &disc, const std::string &title_serial) {
  const std::string &path = disc.chosen();
  s_wrong_disc_sentence.clear();
  std::string error;
  if (!KelvantorV4::required_disc_content_matches(disc, KelvantorV4::required_disc_sha256(), &error,
                                                  KelvantorV4::required_disc_fps())) {
    std::fprintf(stderr, "kelvantor: %s\n", error.c_str());
    // The start refusal names the reason; still no box.
    psx_process_player_message_post("Disc verification failed", error.c_str());
    return false;
  }
  const DiscValidation v = validate_disc_image(disc, title_serial);
  if (!v.opened) {
    post_and_log("Disc Image Not Found", v.message + "\n\nSelected path:\n" + path,
                 !launch_headless() && !launch_hidden_window());
    return false;
  }
  if (!v.wrong_disc_sentence.empty()) {
    s_wrong_disc_sentence = v.wrong_disc_sentence;
    psx_process_player_message_post("Disc verification failed", v.wrong_disc_sentence.c_str());
    std::fprintf(stderr, "Disc verification failed: %s\n", v.wrong_disc_sentence.c_str());
    launch_message_box(launch_start_interactive() && !launch_headless(), "Disc verification failed",
                       v.wrong_disc_sentence);
    return false;
  }
  if (!v.iso9660)
    post_and_log(
        "Disc Image Warning",
        v.message + "\n\nThis may be the wrong game or a corrupt image. The runtime will try to run it anyway.",
        !launch_headless() && !launch_hidden_window());
  return true;
}

const std::string &wrong_disc_sentence() { return s_wrong_disc_sentence; }

bool read_disc_root_file(const std::string &image, const std::string &name, uint32_t limit, std::string *out) {
  if (!out) return false;
  return read_disc_root_file(*PS1::MountedDisc::MountFile(image), name, limit, out);
}

bool read_disc_root_file(PS1::MountedDisc &disc, const std::string &name, uint32_t limit, std::string *out) {
  if (!out || !disc.mounted()) return false;
  PS1::ISOReader &reader = disc.reader();
  PS1::ISOFileEntry entry;
  if (!reader.FindFile(name, &entry) || entry.directory) return false;
  std::string bytes(std::min(entry.size, limit), '\0');
  const uint64_t got = reader.ReadFile(name, reinterpret_cast<uint8_t *>(bytes.data()), bytes.size());
  if (got != bytes.size()) return false;
  *out = std::move(bytes);
  return true;
}

const BiosBackend *bios_backend_for_file(const char *path, uint32_t *crc, uint64_t *size) {
  if (!path) return nullptr;
  KelvantorV4::OutsideFile in;  // never blocks on a FIFO or device
  if (!in.open(path, 0)) return nullptr;
  if (size) *size = in.size();
  // A file of a size no accepted image has (a disc image picked as BIOS, for
  // one) is refused unread.
  if (in.size() == 0 || !accepted_bios_size(in.size())) return nullptr;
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
  auto add = [&](const char *name, uint64_t bytes, const char *suffix) {
    if (!out.empty()) out += ", ";
    out += std::string(name ? name : "?") + " (" + std::to_string(bytes / 1024) + " KB" + suffix + ")";
  };
  for (uint32_t i = 0; i < psx_bios_registry_count; ++i) {
    const BiosBackend *b = psx_bios_registry[i];
    if (b && b->image && !b->image->builtin) add(b->image->image_id, b->image->size, "");
  }
  if (building_possible()) {
    for (const PsxKnownBiosImage &k : psx_known_bios_images)
      if (out.find(k.label) == std::string::npos) add(k.label, k.size, ", built on first use");
  } else if (psx_bios_registry_count == 0) {
    // Without any compiled BIOS code the interpreter runs a known image.
    for (const PsxKnownBiosImage &k : psx_known_bios_images) add(k.label, k.size, "");
  }
  return out.empty() ? "(this build ships its own BIOS)" : out;
}

void disc_launch_set_settings(const DiscLaunchSettings *settings) { s_launch_settings = settings; }

void bios_set_own_image_path(const std::string &path) { s_own_bios_image = path; }

void bios_set_module_services_for_tests(const BiosModuleServices *services) {
  s_module_services = services ? *services : BiosModuleServices{};
}

bool validate_bios_for_launch(const std::string &path) {
  uint32_t crc = 0;
  uint64_t size = 0;
  if (const BiosBackend *b = bios_backend_for_file(path.c_str(), &crc, &size)) return psx_bios_activate(b) != 0;
  const PsxKnownBiosImage *known =
      size == kKnownBiosSize ? psx_bios_module_known_id(crc, static_cast<uint32_t>(size)) : nullptr;
  const bool show = !launch_headless() && !launch_hidden_window();
  if (known && building_possible()) {
    const char *dir = launch_bios_exe_dir().c_str();
    const int cached = s_module_services.is_cached ? s_module_services.is_cached(path.c_str(), dir)
                                                   : psx_bios_module_is_cached(path.c_str(), dir);
    if (!cached) {
      const std::string text = std::string(known->label) +
                               " is not part of this build, so it will be compiled from your own image now. This "
                               "happens once and can take a minute; the game starts when it finishes.";
      std::fprintf(stderr, "%s: %s\n", "Preparing your BIOS", text.c_str());
      launch_message_box(show, "Preparing your BIOS", text, true);
    }
    char why[256] = {0};
    const BiosBackend *b = s_module_services.acquire ? s_module_services.acquire(path.c_str(), dir, 1, why, sizeof why)
                                                     : psx_bios_module_acquire(path.c_str(), dir, 1, why, sizeof why);
    if (b) return psx_bios_activate(b) != 0;
    why[sizeof why - 1] = '\0';
    post_and_log("BIOS Not Prepared",
                 std::string("Could not build a backend for this BIOS: ") + why +
                     "\n\nSee the log beside the executable. Clear the BIOS field to play on the bundled OpenBIOS.",
                 show);
    return false;
  }
  // A build without any compiled BIOS code runs the BIOS in the interpreter:
  // a known retail image or the build's own open BIOS. Where compiled BIOS
  // code exists, only the images it was made from are safe.
  const bool interpreted = size == kKnownBiosSize && psx_bios_registry_count == 0;
  if (interpreted && known) return true;
  if (interpreted && !s_own_bios_image.empty()) {
    std::error_code ec;
    if (fs::equivalent(path, s_own_bios_image, ec)) return true;
  }
  char text[512];
  std::snprintf(text, sizeof text,
                "That BIOS (%llu bytes, CRC32 %08X) is not an image this build was compiled from.\n\n"
                "This build accepts: %s\n\nThe compiled-in code would execute against mismatched data and crash.",
                static_cast<unsigned long long>(size), crc, bios_accepted_images().c_str());
  post_and_log("BIOS Mismatch", text, show);
  return false;
}
