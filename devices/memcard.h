// The two memory cards as host files ("card1.mcd", "card2.mcd"): binding,
// formatting, sector access for the card protocol, atomic write-back, the
// plugin-owned extension tail, replay substitution and inspection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" {

enum : uint32_t {
    MEMCARD_IMAGE_BYTES = 131072,
    MEMCARD_SECTOR_BYTES = 128,
    MEMCARD_SECTORS = 1024,
    MEMCARD_TAIL_MAX = 131072,
    MEMCARD_PATH_MAX = 511,
};

// A plugin's codec for extra save data stored after the image in the file.
typedef int (*MemcardExtensionLoad)(int slot, const uint8_t* image, const uint8_t* tail,
                                    uint32_t tail_size);
typedef int (*MemcardExtensionSave)(int slot, const uint8_t* image, uint8_t* buffer,
                                    uint32_t capacity);
struct MemcardExtensionCodec {
    MemcardExtensionLoad load;
    MemcardExtensionSave save;
};

struct MemcardSlotConfig {
    const char* path;  // may be null or empty: the default name in the directory
    int32_t enabled;
};
struct MemcardConfig {
    MemcardSlotConfig card[2];
};

struct MemcardSummary {
    int32_t exists;
    int32_t valid;
    int32_t used_blocks;
    int32_t total_blocks;
    bool block_used[15];
    int64_t mtime;
    int64_t size;
};

// Binding and loading.
void memcard_init_slots(const char* directory, const MemcardConfig* config);
void memcard_init(const char* directory);
void memcard_reload_bound(void);
int memcard_rebind_path(int slot, const char* path);
int memcard_rebind_paths(const char* path1, const char* path2);
int memcard_rebind_dir(const char* directory);
// A session folder name received from a peer: one plain path component.
int memcard_peer_folder_name_ok(const char* name);
void ensure_dir(const char* path);

// Sector access.
int memcard_read_sector(int slot, int sector, uint8_t* out);
int memcard_write_sector(int slot, int sector, const uint8_t* in);
int memcard_is_present(int slot);

// Writing back.
int memcard_flush(int slot);
void memcard_flush_all(void);
int memcard_last_flush_result(int slot);

// Copies, substitution and inspection.
int memcard_export_raw(int slot, uint8_t* buffer);
int memcard_import_raw(int slot, const uint8_t* image);
int memcard_replay_supported(void);
int memcard_replay_begin(const uint8_t* images, uint32_t mask);
void memcard_replay_end(void);
int memcard_debug_info(int slot, const char** path, uint8_t header[2], int32_t* present,
                       int32_t* dirty);
uint32_t memcard_debug_read_buffer(int slot, uint32_t offset, uint32_t count, uint8_t* buffer);
int memcard_summary_path(const char* path, MemcardSummary* summary);
int memcard_format_file(const char* path);
void memcard_format(uint8_t* image);
void memcard_set_extension_codec(MemcardExtensionLoad load, MemcardExtensionSave save);
int memcard_extension_codec_active(void);

// File operations used to publish a card; tests replace them to inject
// failures. Null restores the system calls.
struct MemcardFileOps {
    int (*open_exclusive)(const char* path);  // descriptor or -1
    FILE* (*fdopen)(int fd);
    size_t (*write)(const void* data, size_t size, FILE* f);
    int (*flush)(FILE* f);
    int (*sync)(FILE* f);
    int (*close)(FILE* f);
    int (*rename)(const char* from, const char* to);
};
void memcard_set_file_ops(const MemcardFileOps* ops);
MemcardFileOps memcard_default_file_ops(void);

}  // extern "C"
