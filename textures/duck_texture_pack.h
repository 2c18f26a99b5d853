// Texture packs in the DuckStation layout: a pack root holding a
// "replacements" folder of images named after the VRAM content they replace,
// an optional "config.yaml" and a "dumps" folder. The pack is an opaque
// handle driven through these C functions; every function accepts a null pack
// and none lets an exception escape.
//
// Result scheme of the pack functions: -1 bad argument or failure, 0 nothing
// found or still pending, 1 success. Error texts go into an optional caller
// buffer (ignored when it is null or its size is 0).
#pragma once

#include <cstddef>
#include <cstdint>

#include "textures/hd_texture_pack.h"

struct DuckTexturePack;

extern "C" {

// --- Replacement names ------------------------------------------------------

// The parsed form of a replacement name. kind: 0 "texupload", 1 "texpage";
// palette_format: 0 "P4", 1 "P8", 2 "C16".
struct DuckTextureKey {
  uint64_t texture_hash;
  uint64_t palette_hash;
  uint16_t source_width;
  uint16_t source_height;
  uint16_t offset_x;
  uint16_t offset_y;
  uint16_t width;
  uint16_t height;
  uint8_t kind;
  uint8_t palette_format;
  uint8_t st_flag;
  uint8_t palette_min;
  uint8_t palette_max;
};

// Parses a file name (no folders; a bare name or one with an image
// extension). 1 and the whole key on success; 0 and `out` untouched otherwise.
int duck_texture_parse_name(const char* name, DuckTextureKey* out);
// Writes the canonical name (no extension) of a valid key. 0 for an invalid
// key, bad arguments or a name that does not fit with its NUL.
int duck_texture_format_name(const DuckTextureKey* key, char* buffer, size_t size);
// XXH3-64 of the words as little-endian bytes; 0 when count exceeds 524288 or
// words is null with a non-zero count.
uint64_t duck_texture_hash_words_le(const uint16_t* words, size_t count);
// XXH3-64 of a rectangle of the 1024 x 512 VRAM (rows concatenated); x, y,
// width and height are taken modulo 65536. 0 for a null or short VRAM, an
// empty rectangle or one that leaves VRAM.
uint64_t duck_texture_hash_rect(const uint16_t* vram, size_t vram_words, uint32_t x, uint32_t y, uint32_t width,
                                uint32_t height);

// --- The pack -----------------------------------------------------------------

// Options from "config.yaml"; field names are its keys.
struct DuckTexturePackConfig {
  uint16_t MaxVRAMWriteSplits;
  uint16_t MaxVRAMWriteCoalesceWidth;
  uint16_t MaxVRAMWriteCoalesceHeight;
  uint16_t DumpTextureWidthThreshold;
  uint16_t DumpTextureHeightThreshold;
  uint16_t DumpVRAMWriteWidthThreshold;
  uint16_t DumpVRAMWriteHeightThreshold;
  uint8_t DumpTexturePages;
  uint8_t DumpFullTexturePages;
  uint8_t DumpTextureForceAlphaChannel;
  uint8_t DumpVRAMWriteForceAlphaChannel;
  uint8_t DumpC16Textures;
  uint8_t ReducePaletteRange;
  uint8_t ConvertCopiesToWrites;
  uint8_t ReplacementScaleLinearFilter;
};

struct DuckTexturePackInfo {
  const char* root;
  const char* message;  // load notes and failure texts joined by "; "
  uint64_t replacements;
  uint64_t ambiguous;
  uint64_t ignored;  // number of load notes
  uint64_t dumps_queued;
  uint64_t pending_sources;
  uint64_t pending_source_observations;
  uint64_t source_bytes;
  uint64_t decoded_count;
  uint64_t evictions;
  uint64_t decoded_bytes;
};

// Opens the pack at `root` (the pack root or its "replacements" folder).
// 1 and a new pack on success; 0, a null pack and the reason otherwise.
int duck_texture_pack_create(const char* root, DuckTexturePack** out_pack, char* error, size_t error_size);
// Finishes pending dumps, stops the worker and frees the pack.
void duck_texture_pack_destroy(DuckTexturePack* pack);
// Finalises every source and waits until the queued dumps are written.
// 1 on success, -1 with the reason otherwise.
int duck_texture_pack_flush_dumps(DuckTexturePack* pack, char* error, size_t error_size);
// The text pointers stay valid until the next call on the pack or its end.
void duck_texture_pack_get_info(DuckTexturePack* pack, DuckTexturePackInfo* info);
void duck_texture_pack_get_config(const DuckTexturePack* pack, DuckTexturePackConfig* config);
int duck_texture_pack_linear_filter(const DuckTexturePack* pack);
// Tracking revision: changes whenever tracked VRAM state changes; 0 for null.
uint64_t duck_texture_pack_revision(const DuckTexturePack* pack);

// --- VRAM tracking ----------------------------------------------------------

// A rectangle was just written to VRAM (1024 x 512 words). 1 when it is now
// tracked; the invalidation of the rectangle happens in every case.
int duck_texture_pack_track_upload(DuckTexturePack* pack, uint16_t x, uint16_t y, uint16_t width, uint16_t height,
                                   const uint16_t* vram, uint64_t vram_words);
// The guest wrote a rectangle (wrapping at the VRAM edges): forget what it hits.
void duck_texture_pack_invalidate(DuckTexturePack* pack, uint16_t x, uint16_t y, uint16_t width, uint16_t height);
void duck_texture_pack_reset_tracking(DuckTexturePack* pack);
// Gives `pack` the tracked state of `old_pack` (the pack it replaces). 1 on
// success; 0 on failure, with `pack` unchanged.
int duck_texture_pack_copy_tracking(DuckTexturePack* pack, const DuckTexturePack* old_pack);

// VRAM-to-VRAM copy bracket: begin before the copy is applied, end after.
int duck_texture_pack_begin_copy(DuckTexturePack* pack, uint16_t src_x, uint16_t src_y, uint16_t dst_x,
                                 uint16_t dst_y, uint16_t width, uint16_t height, const uint16_t* vram,
                                 uint64_t vram_words);
int duck_texture_pack_end_copy(DuckTexturePack* pack, const uint16_t* vram, uint64_t vram_words);

// --- Decode worker and preload ----------------------------------------------

// A leased view of a decoded replacement; valid until duck_texture_pixels_release.
struct DuckTexturePixels {
  const uint8_t* rgba;
  uint32_t width;
  uint32_t height;
  uint32_t stride;  // width * 4
  void* lease;
};

// The same record as the hash-list reader's preload counts.
typedef HdTexturePreloadStats DuckTexturePreloadStats;

// 1 ready, 0 queued, in progress or busy (ask again later), -1 unavailable
// (bad entry, ambiguous, failed decode, decoding disabled). Never blocks on
// a decode. `entry` is 1-based.
int duck_texture_pack_request_decode(DuckTexturePack* pack, uint64_t entry);
// 1 leased into `out`, 0 not ready, -1 failed or bad arguments.
int duck_texture_pack_acquire_decoded(DuckTexturePack* pack, uint64_t entry, DuckTexturePixels* out);
void duck_texture_pixels_release(DuckTexturePixels* pixels);
void duck_texture_pack_set_decode_budget(DuckTexturePack* pack, uint64_t bytes);
// Decodes every unambiguous entry in parallel and pins the images within
// `cap_bytes`. 1 all resident, 0 some not, -1 null pack, cap already
// exceeded by pinned images, or out of memory.
int duck_texture_pack_preload(DuckTexturePack* pack, uint64_t cap_bytes, int32_t threads,
                              DuckTexturePreloadStats* out);

// --- Draw matching ----------------------------------------------------------

// One replacement part covering some of a draw's texels, in page texels.
struct DuckTextureMatch {
  DuckTextureKey key;
  uint64_t entry;  // 1-based, for duck_texture_pack_request_decode
  const char* path;
  int32_t origin_u;
  int32_t origin_v;
  uint16_t image_w;
  uint16_t image_h;
  int32_t u;
  int32_t v;
  uint16_t w;
  uint16_t h;
};

// Ranked parts of one textured draw: 1 parts written, 0 none cover it, 2 a
// part is ambiguous (no parts), -1 bad arguments, a search budget exceeded,
// more than 64 parts or more than `capacity` (no parts).
int duck_texture_pack_match_parts(DuckTexturePack* pack, const HdTextureDrawQuery* query, int semi_transparent,
                                  DuckTextureMatch* parts, size_t capacity, size_t* count);
// 1 exactly one part covers the whole UV box (copied to `out`), 0 none, 2
// several, else the non-1 result of the part search.
int duck_texture_pack_match_draw(DuckTexturePack* pack, const HdTextureDrawQuery* query, int semi_transparent,
                                 DuckTextureMatch* out);
int duck_texture_pack_match(DuckTexturePack* pack, const HdTextureDrawQuery* query, DuckTextureMatch* out);

// --- Dumping ------------------------------------------------------------------

// Records which texels of which source a draw sampled. 1 something new, 0
// nothing new, -1 error (text in `errbuf`); errors are sticky until the reset.
int duck_texture_pack_dump_draw(DuckTexturePack* pack, const HdTextureDrawQuery* query, int semi_transparent,
                                char* errbuf, size_t errbuf_size);
// Finalises every pending source, keeping its observations. 1 or -1.
int duck_texture_pack_checkpoint_dumps(DuckTexturePack* pack, char* errbuf, size_t errbuf_size);
// Flushes, forgets which names were queued and clears the errors.
void duck_texture_pack_reset_dump(DuckTexturePack* pack);

}  // extern "C"
