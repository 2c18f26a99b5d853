// Donor media loading: the declared size and digest checks, and the plain
// file format.
#include "mods/mod_media.h"

#include <exception>

#include "core/outside_file.h"
#include "mods/mod_store_files.h"

namespace KelvantorV4 {

namespace {

constexpr uint64_t kMaxDonorBytes = 536870912;

bool lower_hex_digest(const std::string &text) {
  if (text.size() != 64) return false;
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool load_file_media(const std::string &path, uint64_t size, std::vector<uint8_t> &bytes, std::string *error) {
  OutsideFile file;
  // Opened by descriptor: a FIFO, device or folder is refused without
  // blocking, and nothing larger than the donor limit is read.
  std::string why;
  if (!file.open(path, 0, &why)) return mod_store::fail(error, "cannot read complete donor file");
  if (file.size() != size) return mod_store::fail(error, "donor file size does not match");
  bytes.resize(size_t(size));
  if (file.read_at(0, bytes.data(), bytes.size()) != bytes.size())
    return mod_store::fail(error, "cannot read complete donor file");
  // The file may have grown since its size was taken.
  uint8_t extra = 0;
  if (file.read_at(size, &extra, 1) != 0) return mod_store::fail(error, "cannot read complete donor file");
  return true;
}

}  // namespace

bool load_mod_media(const std::string &path, const std::string &format, uint64_t size, const std::string &sha256,
                    ModMediaBytes &out, std::string *error) {
  out.reset();
  if (error) error->clear();
  try {
    const uint64_t limit = format == "psx-mode2" ? 1051200000u : kMaxDonorBytes;
    if (size < 1 || size > limit || !lower_hex_digest(sha256))
      return mod_store::fail(error, "invalid donor size or SHA-256");
    if (format != "file") return mod_store::fail(error, "unsupported donor media format");
    auto bytes = std::make_shared<std::vector<uint8_t>>();
    if (!load_file_media(path, size, *bytes, error)) return false;
    if (mod_store::fingerprint_text(*bytes) != sha256) return mod_store::fail(error, "donor SHA-256 does not match");
    out = std::move(bytes);
    return true;
  } catch (const std::exception &e) {
    out.reset();
    return mod_store::fail(error, e.what());
  }
}

ModMediaLoader &mod_media_loader() {
  static ModMediaLoader loader = load_mod_media;
  return loader;
}

}  // namespace KelvantorV4
