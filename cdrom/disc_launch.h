// What start-up asks of the disc and BIOS layer before a session boots: the
// disc launch gate with its content, serial and roster checks and their
// player-facing texts, the container-independent content digest, and the
// BIOS image resolution and acceptance against the compiled BIOS backends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cdrom/disc_identity.h"
#include "cdrom/disc_roster.h"

struct BiosBackend;

namespace PS1 {
class MountedDisc;
}

namespace KelvantorV4 {

// The BIOS ROM file for a path that may name a model (a missing path or a
// folder): the first file of that model in the parent folder, then in its
// "bios" folder; otherwise the path unchanged.
std::string resolve_bios_rom(const std::string &path);
// The upper-case text after the stem's last hyphen (the whole stem without one).
std::string bios_model_token(const std::string &path);
// A ".bin" or ".rom" file whose own model token is `token`.
bool bios_name_matches(const std::string &candidate, const std::string &token);

// The title's required disc content: accepted content digests and TOC
// fingerprints (64 lower-case hex digits each); empty lists accept any disc.
std::vector<std::string> &required_disc_sha256();
std::vector<std::string> &required_disc_fps();
// The content gate: false with the reason in *error (when given).
bool required_disc_content_matches(const std::string &path, const std::vector<std::string> &digests, std::string *error,
                                   const std::vector<std::string> &fingerprints);
bool required_disc_content_matches(PS1::MountedDisc &disc, const std::vector<std::string> &digests, std::string *error,
                                   const std::vector<std::string> &fingerprints);
// SHA-256 of the data file as stored, or of every raw sector of a CHD.
bool disc_content_sha256(const std::string &path, std::string *digest, std::string *error);
bool disc_content_sha256(PS1::MountedDisc &disc, std::string *digest, std::string *error);

}  // namespace KelvantorV4

// What the launch checks read of the program's settings: the program's own
// values, read at every check. A null member reads as false or empty.
struct DiscLaunchSettings {
  const bool *headless = nullptr;
  const bool *hidden_window = nullptr;
  // A start the player asked for (boxes may be shown).
  const bool *start_interactive = nullptr;
  // The folder for which BIOS modules may be built.
  const std::string *bios_exe_dir = nullptr;
  const std::vector<std::string> *disc_metadata_roster = nullptr;
  const std::vector<std::string> *route_disc_serials = nullptr;
  const std::vector<int32_t> *program_discs = nullptr;
};
// The program hands its settings over at start-up; null (or none handed
// over): every flag false and every list empty.
void disc_launch_set_settings(const DiscLaunchSettings *settings);

struct DiscValidation {
  bool opened = false;
  bool iso9660 = false;
  bool serial_ok = false;
  std::string message;
  std::string wrong_disc_sentence;
};

// The verdict on one image for the title serial (the roster decides the
// serial each disc of a set must carry).
DiscValidation validate_disc_image(const std::string &path, const std::string &expected_serial);
DiscValidation validate_disc_image(PS1::MountedDisc &disc, const std::string &expected_serial);
// The launch gate: false on a disc that cannot be used, after logging (and
// posting, and showing where allowed) the reason. The path forms mount the
// image for the call; the disc forms read the disc mounted for the boot
// (KelvantorV4::mount_disc), judged as its chosen path.
bool validate_disc_for_launch(const std::string &path, const std::string &expected_serial);
bool validate_disc_for_launch(PS1::MountedDisc &disc, const std::string &expected_serial);
// The last wrong-disc sentence (cleared at the start of every launch check).
const std::string &wrong_disc_sentence();

// Reads the file `name` (the root, or one folder below it) from the disc
// image's ISO 9660 volume, at most `limit` bytes; false when the image cannot
// be opened or has no such file.
bool read_disc_root_file(const std::string &image, const std::string &name, uint32_t limit, std::string *out);
bool read_disc_root_file(PS1::MountedDisc &disc, const std::string &name, uint32_t limit, std::string *out);

// The registered compiled backend made from exactly this image, or null;
// writes the file's size, and its CRC-32 when it was read. Only files of a
// size some accepted image has are read.
const BiosBackend *bios_backend_for_file(const char *path, uint32_t *crc, uint64_t *size);
// Whether the image at path can run as this session's BIOS: the image of a
// registered compiled backend (activated), a known retail image compiled on
// first use, or, in a build without any compiled BIOS code, a known retail
// image or the build's own open BIOS image, whose code the interpreter runs.
// Posts the player message otherwise.
bool validate_bios_for_launch(const std::string &path);
// The images this build accepts, for messages.
std::string bios_accepted_images();
// The build's own open BIOS image path (absolute) that validate_bios_for_launch
// accepts without a compiled backend; empty for none.
void bios_set_own_image_path(const std::string &path);

// The BIOS module services used to build a backend on first use; tests put
// stand-ins here (null members keep the real ones; null restores all).
struct BiosModuleServices {
  int (*supported)(const char *exe_dir) = nullptr;
  int (*is_cached)(const char *bios_path, const char *exe_dir) = nullptr;
  const BiosBackend *(*acquire)(const char *bios_path, const char *exe_dir, int build_allowed, char *error,
                                size_t size) = nullptr;
};
void bios_set_module_services_for_tests(const BiosModuleServices *services);
