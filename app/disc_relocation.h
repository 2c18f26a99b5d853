// The disc roster relocation file: when a recorded state is resumed on
// another computer, it maps each disc of the roster to the image path it has
// there, with the image's digest so that a different disc is never accepted.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace psx_tas_disc_relocation {

// The digest of a disc image: true with the 64-digit digest and its kind
// (1 = the full image) when the image can be read.
using DigestFn = std::function<bool(const std::string &path, std::string *digest, int *kind)>;

// The input-route service's disc digest of an image (kind 1: a full-image
// digest over the cue sheet and its track files, 2: a single image file).
bool asset_digest(const std::string &path, std::string *digest, int *kind);

// True when `text` is exactly 64 characters of 0-9 and a-f.
bool hex64(const std::string &text);

// Reads the relocation file at `path` and checks every rule against the two
// digests, the roster, the mounted disc path and the image digests. On
// success the relocated paths, in roster order, are written to `relocated`;
// on failure nothing is written.
bool load(const std::string &path, const std::string &state_digest, const std::string &route_digest,
          const std::vector<std::string> &roster, const std::string &mounted_disc, const DigestFn &digest,
          std::vector<std::string> *relocated);

}  // namespace psx_tas_disc_relocation
