// The disc of a boot, mounted once: the image the player chose, resolved the
// way the launch gate resolves it (a bare track file to the cue sheet that
// owns it, an unusable cue sheet to its track file), with its cue sheet, CHD
// or image file opened and parsed on first use and kept open. The launch
// gate, identification, the root-file read and the CD-ROM controller share
// one object; it stays mounted as long as its last user holds it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "cdrom/disc_access.h"
#include "cdrom/disc_identity.h"
#include "cdrom/iso_reader.h"

namespace PS1 {

class MountedDisc {
 public:
  // A disc chosen as `chosen` whose mount file `resolution.mount_path` is
  // opened on first use.
  static std::shared_ptr<MountedDisc> Mount(const std::string& chosen,
                                            const KelvantorV4::DiscPathResolution& resolution);
  // Exactly the file at path, without any resolution (the drive's own path
  // entry points and the root-file read by path).
  static std::shared_ptr<MountedDisc> MountFile(const std::string& path);

  ~MountedDisc();
  MountedDisc(const MountedDisc&) = delete;
  MountedDisc& operator=(const MountedDisc&) = delete;

  // The path as the player or the caller gave it.
  const std::string& chosen() const { return chosen_; }
  const KelvantorV4::DiscPathResolution& resolution() const { return resolution_; }
  // The file opened: the cue sheet, CHD or image file.
  const std::string& mount_path() const { return resolution_.mount_path; }

  // Whether the image opened (it is opened here on first use).
  bool mounted();
  // Why the image did not open; empty when it did.
  const std::string& open_error();
  // The parsed image: sector reads, track table, the ISO 9660 file system
  // (file lookups and reads).
  ISOReader& reader();

 private:
  MountedDisc(std::string chosen, KelvantorV4::DiscPathResolution resolution);
  void EnsureOpened();

  std::string chosen_;
  KelvantorV4::DiscPathResolution resolution_;
  std::once_flag opened_;
  ISOReader reader_;
};

// MountedDisc objects alive now.
uint64_t mounted_disc_live_count();

}  // namespace PS1

// A disc-access handle: one share of a mounted disc.
struct IsoHandleOpaque {
  std::shared_ptr<PS1::MountedDisc> disc;
};

// A disc-access handle sharing an already mounted disc; null for a null disc
// or one that did not open. iso_close releases the handle's share.
IsoHandle iso_handle_for(const std::shared_ptr<PS1::MountedDisc>& disc);
