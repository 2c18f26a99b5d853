// A perceptual hash of a screenshot for golden comparisons that survive
// small rendering differences: the picture is cut into a grid of G x G
// blocks (64 unless asked otherwise, fine enough that a changed line of
// text shows), each block's average luminance is taken, and one bit per pair
// of neighbouring blocks (left brighter than right, top brighter than below)
// forms the difference hash. Two pictures match when they have the same size
// and grid and their hashes differ in at most `tolerance` bits. Goldens are
// the text form of a hash whose picture a person has looked at once, kept in
// a file beside the test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelvantor::test {

struct ImageHash {
  int width = 0, height = 0, grid = 0;
  std::vector<uint8_t> bits;  // 0 or 1 each
};

// Hashes a PNG file (any channel count); false with a reason otherwise.
bool image_hash_file(const std::string &png_path, ImageHash *out, std::string *error, int grid = 64);
// Hashes 8-bit RGB or RGBA pixels, rows top to bottom.
ImageHash image_hash_pixels(const uint8_t *pixels, int width, int height, int channels, int grid = 64);
// Differing bits; -1 when the sizes or hash lengths differ.
int image_hash_distance(const ImageHash &a, const ImageHash &b);
// "WxH/G:" and the bits as hex; the parser accepts what the writer produces.
std::string image_hash_hex(const ImageHash &hash);
bool image_hash_from_hex(const std::string &text, ImageHash *out);
// The picture at png_path against a golden hash (its text form, or a file
// holding it): true when it matches
// within tolerance bits; otherwise false with the picture's own hash and the
// distance in *why.
bool image_hash_matches(const std::string &png_path, const std::string &golden, int tolerance, std::string *why);

}  // namespace kelvantor::test
