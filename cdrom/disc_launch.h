// What start-up asks of the disc and BIOS layer before a session boots: the
// path to mount for a chosen disc, the boot serial of an image, the disc and
// BIOS launch checks with their player-facing texts, and the BIOS image
// matching against the compiled BIOS backends.
#pragma once

#include <cstdint>
#include <string>

struct BiosBackend;

namespace KelvantorV4 {

struct DiscPathResolution {
  std::string requested;
  std::string mount_path;  // a cue sheet preferred over its bare track file; empty when unusable
  std::string data_file;   // the data track's file (the image itself when not a cue sheet)
  std::string note;
  bool error = false;
};

// The path to mount for a chosen disc image.
DiscPathResolution resolve_disc_path(const std::string &chosen);

// The BIOS ROM file for a name: an existing file is its own answer; this
// build reads no BIOS profiles, so anything else is returned unchanged.
std::string resolve_bios_rom(const std::string &path);

// "ABCD-12345" from a SYSTEM.CNF or any text naming ABCD_123.45, or empty.
std::string scan_boot_serial(const std::string &bytes);
// The serial key of a configured serial: upper case, "ABCD_123.45" and
// "ABCD12345" written as "ABCD-12345"; other shapes unchanged (upper case).
std::string serial_key(const std::string &serial);

}  // namespace KelvantorV4

struct DiscValidation {
  bool opened = false;
  bool iso9660 = false;
  bool serial_ok = false;
  std::string serial;
  std::string message;
  std::string wrong_disc_sentence;
};

// Opens the image, reads its boot serial from SYSTEM.CNF and compares it with
// the expected serial (when one is given).
DiscValidation validate_disc_image(const std::string &path, const std::string &expected_serial);
// The launch gate: false on a disc that cannot be used, after posting the
// player message (and the wrong-disc sentence for another game's disc).
bool validate_disc_for_launch(const std::string &path, const std::string &expected_serial);
// The last wrong-disc sentence (cleared at the start of every launch check).
const std::string &wrong_disc_sentence();

// Reads the file `name` (any letter case, no version) from the root folder of
// the disc image's ISO 9660 volume, at most `limit` bytes; false when the
// image cannot be opened or has no such file.
bool read_disc_root_file(const std::string &image, const std::string &name, uint32_t limit, std::string *out);

// The registered compiled backend made from exactly this image, or null;
// writes the file's size and CRC-32 when it could be read.
const BiosBackend *bios_backend_for_file(const char *path, uint32_t *crc, uint64_t *size);
// Whether the image at path can run as this session's BIOS: the image of a
// registered compiled backend (activated), or, in a build without any
// compiled BIOS code, a known retail image or the build's own open BIOS
// image, whose code the interpreter runs. Posts the player message
// "BIOS Mismatch" otherwise.
bool validate_bios_for_launch(const std::string &path);
// The images this build accepts, for messages.
std::string bios_accepted_images();
// The build's own open BIOS image path (absolute) that validate_bios_for_launch
// accepts without a compiled backend; empty for none.
void bios_set_own_image_path(const std::string &path);
