// Texture packs in the hash-list layout: a folder of PNG files named
// "<texture hash>-<palette key>.png" (hexadecimal), with an optional key file
// "Hashes.ini" giving names. The pack is an opaque handle driven through
// these C functions; every function accepts a null pack.
#pragma once

#include <cstddef>
#include <cstdint>

struct HdTexturePack;

extern "C" {

struct HdTexturePackInfo {
  const char* root;
  const char* replacement_dir;
  uint64_t png_files;
  uint64_t replacements;
  uint64_t ambiguous_count;
  uint64_t named_keys;
};

struct HdTextureLookup {
  uint32_t texture_hash;
  uint32_t palette_key;
  const char* image_path;
  const char* name;
};

// Opens the pack at `root` (or $KELVANTOR_HD_TEXTURE_ROOT when root is null or
// empty). 1 and a new pack on success; 0, a null pack and a message otherwise.
int hd_texture_pack_create(const char* root, HdTexturePack** out_pack, char* error, size_t error_size);
void hd_texture_pack_destroy(HdTexturePack* pack);
void hd_texture_pack_get_info(const HdTexturePack* pack, HdTexturePackInfo* info);
uint32_t hd_texture_pack_identity(const HdTexturePack* pack);
int hd_texture_pack_has_texture(const HdTexturePack* pack, uint32_t texture_hash);
// -1 null pack, 0 no entry, 2 ambiguous entry (record zeroed), 1 found.
int hd_texture_pack_lookup(const HdTexturePack* pack, uint32_t texture_hash, uint32_t palette_key,
                           HdTextureLookup* out);

}  // extern "C"
