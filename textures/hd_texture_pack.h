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

// --- VRAM upload tracking ---------------------------------------------------

// Records a CPU-to-VRAM upload of w x h words (row by row in `pixels`); the
// out hash gets the CRC-32 of the words. 0 and no change on bad arguments.
int hd_texture_pack_track_upload(HdTexturePack* pack, int x, int y, uint16_t width, uint16_t height,
                                 const uint16_t* pixels, size_t pixel_count, uint32_t* out_texture_hash);
// Removes the rectangle (wrapping at the VRAM edges) from every tracked upload.
void hd_texture_pack_invalidate(HdTexturePack* pack, uint16_t x, uint16_t y, uint16_t width, uint16_t height);
void hd_texture_pack_reset_tracking(HdTexturePack* pack);
size_t hd_texture_pack_tracking_upload_count(const HdTexturePack* pack);
// JSON objects (comma separated, newest upload first) for the uploads that
// cover word (x, y); returns how many objects were written completely.
int hd_texture_pack_debug_uploads_at(const HdTexturePack* pack, uint32_t x, uint32_t y, char* buffer, size_t size);
// The "HDT1" tracking payload; the saved buffer comes from malloc.
int hd_texture_pack_tracking_state_save(const HdTexturePack* pack, uint8_t** out_data, size_t* out_size);
int hd_texture_pack_tracking_state_check(const uint8_t* data, size_t size);
int hd_texture_pack_tracking_state_load(HdTexturePack* pack, const uint8_t* data, size_t size);

// --- Draw matching --------------------------------------------------------

// What a textured draw reads; depth 0 = 4-bit palette, 1 = 8-bit, 2 = 15-bit.
struct HdTextureDrawQuery {
  uint16_t page_x;
  uint16_t page_y;
  uint8_t depth;
  uint8_t u_min;
  uint8_t u_max;
  uint8_t v_min;
  uint8_t v_max;
  uint16_t clut_x;
  uint16_t clut_y;
  const uint16_t* vram;  // 1024 x 512 words, row-major
  uint64_t vram_words;
};

struct HdTextureMatch {
  uint32_t texture_hash;
  uint32_t palette_key;
  const char* image_path;
  const char* name;
  uint64_t upload_serial;
  uint16_t upload_width;
  uint16_t upload_height;
  uint16_t origin_x;
  uint16_t origin_y;
};

// CRC-32 of 16-bit words fed low byte first; 0 for null or empty input.
uint32_t hd_texture_crc32_words_le(const uint16_t* words, size_t count);
// Palette key of the 16 (depth 0) or 256 (depth 1) entries at (x, y); 0 for
// depth 2, a null VRAM or one smaller than 524288 words.
uint32_t hd_texture_hash_clut(const uint16_t* vram, uint64_t vram_words, uint32_t clut_x, uint32_t clut_y, int depth);
// -1 bad query, 0 no match, 1 one match (out filled), 2 ambiguous.
int hd_texture_pack_match(const HdTexturePack* pack, const HdTextureDrawQuery* query, HdTextureMatch* out);
int hd_texture_pack_match_draw(const HdTexturePack* pack, uint32_t texpage, uint16_t clut_x, uint16_t clut_y,
                               uint8_t u_min, uint8_t u_max, uint8_t v_min, uint8_t v_max, const uint16_t* vram,
                               uint64_t vram_words, HdTextureMatch* out);

// --- Decode cache and preload --------------------------------------------

struct HdTexturePixels {
  const uint8_t* rgba;
  uint32_t width;
  uint32_t height;
  uint32_t stride;
  void* lease;  // keeps the pixels alive until hd_texture_pixels_release
};

struct HdTexturePreloadStats {
  int32_t total;
  int32_t loaded;
  int32_t over_cap;
  int32_t failed;
  int32_t worker_errors;
  int32_t reserved;
  uint64_t bytes;
};

// -1 unusable key (no entry, ambiguous, failed, zero budget), 0 pending
// (queued now or earlier, or the queue is full), 1 ready. Never blocks.
int hd_texture_pack_request_decode(HdTexturePack* pack, uint32_t texture_hash, uint32_t palette_key);
// -1 failed or bad arguments, 0 not ready, 1 leased into `out`.
int hd_texture_pack_acquire_decoded(HdTexturePack* pack, uint32_t texture_hash, uint32_t palette_key,
                                    HdTexturePixels* out);
void hd_texture_pixels_release(HdTexturePixels* pixels);
void hd_texture_pack_set_decode_budget(HdTexturePack* pack, uint64_t bytes);
// Decodes every non-ambiguous entry in parallel and pins the images within
// `cap` bytes. 1 all loaded, 0 some not, -1 null pack, over cap already or
// out of memory.
int hd_texture_pack_preload(HdTexturePack* pack, uint64_t cap, uint32_t thread_limit, HdTexturePreloadStats* out);

}  // extern "C"
