// What an image chosen by the player is, before anything boots: the file to
// mount for it (a cue sheet preferred over its bare track file), its boot
// serial and region, its table-of-contents fingerprint, an optional CRC-32,
// and whether it meets a netplay match's layout expectation. Nothing here
// throws or prints; every problem ends in flags and a message.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace PS1 {
class ISOReader;
class MountedDisc;
}  // namespace PS1

namespace KelvantorV4 {

struct DiscPathResolution {
  std::string requested;   // the chosen path made absolute
  std::string mount_path;  // the file to open with ISOReader::Open
  std::string data_file;   // the file holding the data track
  bool cue_mounted = false;
  bool redirected_to_cue = false;
  bool cue_fallback = false;
  std::string note;  // for the player; empty when there is nothing to say
};

// The path to mount for a chosen disc image. Never throws.
DiscPathResolution resolve_disc_path(const std::string &chosen);
// The chosen image resolved by resolve_disc_path, to be opened once on first
// use and shared by everything that reads it.
std::shared_ptr<PS1::MountedDisc> mount_disc(const std::string &chosen);

struct DiscIdentity {
  bool image_opened = false;
  bool iso_header_found = false;
  std::string volume_id;
  std::string boot_serial;  // "ABCD-12345" or empty
  std::string region;       // "NTSC-U", "PAL", "NTSC-J" or empty
  bool expected_serial_given = false;
  bool expected_serial_found = false;
  bool crc_computed = false;
  uint32_t data_crc32 = 0;
  bool crc_check_requested = false;
  bool crc_matches = false;
  bool cue_mounted = false;
  bool image_is_chd = false;
  bool cue_fallback = false;
  bool redirected_to_cue = false;
  bool toc_opened = false;
  uint32_t track_count = 0;
  uint32_t leadout = 0;
  std::string toc_fingerprint;
  bool netplay_accepted = true;
  std::string netplay_message;
  std::string message;
};

// What a netplay match (or a build) requires of the disc layout.
struct NetplayDiscExpect {
  int32_t require_full_cue = 0;
  int32_t required_track_count = 0;  // below 1: any
  int32_t check_leadout = 0;
  uint32_t required_leadout_lba = 0;
  std::string required_toc_fingerprint;  // empty: any
};

DiscIdentity identify_disc(const std::string &path, const std::string &expected_serial = {}, uint32_t expected_crc = 0,
                           bool check_crc = false, bool compute_crc = false, const NetplayDiscExpect *expect = nullptr);
// The same for a disc mounted by mount_disc (identified as its chosen path).
DiscIdentity identify_disc(PS1::MountedDisc &disc, const std::string &expected_serial = {}, uint32_t expected_crc = 0,
                           bool check_crc = false, bool compute_crc = false, const NetplayDiscExpect *expect = nullptr);

// The TOC text of a mounted image and its SHA-256 (64 lower-case hex digits).
std::string disc_toc_text(PS1::ISOReader &reader);
std::string disc_toc_fingerprint(PS1::ISOReader &reader);
void apply_netplay_disc_expect(DiscIdentity &identity, const NetplayDiscExpect &expect);

// "ABCD-12345" from the first "cdrom:" boot path in the bytes whose file name
// has that shape, or empty.
std::string scan_boot_serial(const std::string &bytes);
// The region a serial's prefix names ("NTSC-U", "PAL", "NTSC-J"), or empty.
std::string region_from_serial(const std::string &serial);

// Lower-case hexadecimal of bytes.
std::string hex_lower(const uint8_t *bytes, size_t count);

}  // namespace KelvantorV4
