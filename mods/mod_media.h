// Donor media: files of another disc or game that the player owns, which a
// package's verified resource names by format, size and SHA-256. Resolution
// loads each such resource once per package visit through the loader below
// and shares the bytes between the plan's entries.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace KelvantorV4 {

using ModMediaBytes = std::shared_ptr<const std::vector<uint8_t>>;

// Loads the media at `path` and authenticates it against the declared
// format, size and SHA-256 (64 lowercase hex digits). True with the bytes in
// `out`; false with `out` empty and one message in *error ("invalid donor
// size or SHA-256", "donor file size does not match", "cannot read complete
// donor file", "donor SHA-256 does not match", "unsupported donor media
// format"). Any previous error text is cleared first; nothing is thrown.
// Formats: "psx-disc" (the data track's 2048-byte user data), "psx-mode2"
// (its raw sectors from byte 16, 2336 bytes each), "file" and "n64-rom" (the
// ROM in big-endian order, whatever order the file holds).
bool load_mod_media(const std::string &path, const std::string &format, uint64_t size, const std::string &sha256,
                    ModMediaBytes &out, std::string *error);

// A read-only ISO 9660 view of a "psx-mode2" buffer (2336-byte sectors);
// owns nothing.
struct ModMode2Disc {
  const uint8_t *data = nullptr;
  size_t size = 0;
  // The file's first sector and byte size; false when it is not there, is a
  // folder, or any record on the way is malformed.
  bool find(const std::string &path, uint32_t *lba, uint32_t *bytes) const;
  // The file's bytes (at most 16 MiB; no Form 2 sector among them).
  bool read(const std::string &path, std::vector<uint8_t> &out) const;
};

// The loader resolution calls; load_mod_media unless a test replaced it.
using ModMediaLoader = bool (*)(const std::string &path, const std::string &format, uint64_t size,
                                const std::string &sha256, ModMediaBytes &out, std::string *error);
ModMediaLoader &mod_media_loader();

}  // namespace KelvantorV4
