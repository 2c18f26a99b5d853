// Memory-card image files: binding, formatting, sector access, atomic
// write-back with the extension tail, replay substitution and inspection.
#include "devices/memcard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/outside_file.h"

namespace {

struct CardSlot {
    uint8_t image[MEMCARD_IMAGE_BYTES];
    std::string path;
    int32_t present = 0;
    int32_t dirty = 0;
    std::vector<uint8_t> tail;
    int32_t tail_failure = 0;
    int32_t ext_failure = 0;
    int32_t last_flush = 0;
};

CardSlot s_cards[2];
CardSlot s_replay_saved[2];
bool s_replay_cards_in = false;
MemcardExtensionLoad s_ext_load = nullptr;
MemcardExtensionSave s_ext_save = nullptr;
unsigned s_publish_seq = 0;

// ---- File operations seam ------------------------------------------------

int sys_open_exclusive(const char* path) {
    return ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
}
FILE* sys_fdopen(int fd) { return ::fdopen(fd, "wb"); }
size_t sys_write(const void* data, size_t size, FILE* f) { return std::fwrite(data, 1, size, f); }
int sys_flush(FILE* f) { return std::fflush(f); }
int sys_sync(FILE* f) { return ::fsync(::fileno(f)); }
int sys_close(FILE* f) { return std::fclose(f); }
int sys_rename(const char* from, const char* to) { return std::rename(from, to); }

const MemcardFileOps kSystemOps = {sys_open_exclusive, sys_fdopen, sys_write, sys_flush,
                                   sys_sync,           sys_close,  sys_rename};
MemcardFileOps s_file_ops = kSystemOps;

bool valid_slot(int slot) { return slot == 0 || slot == 1; }

bool path_fits(const char* path, int card) {
    if (std::strlen(path) <= MEMCARD_PATH_MAX) return true;
    std::fprintf(stderr,
                 "kelvantor: memory card %d path is longer than %u characters; refused: %.64s...\n",
                 card, static_cast<unsigned>(MEMCARD_PATH_MAX), path);
    return false;
}

std::string default_path(const char* directory, int slot) {
    return std::string(directory) + "/card" + std::to_string(slot + 1) + ".mcd";
}

std::string parent_of(const std::string& path) {
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

void clear_slot(CardSlot& c) {
    std::memset(c.image, 0, sizeof c.image);
    c.path.clear();
    c.present = 0;
    c.dirty = 0;
    c.tail.clear();
    c.tail.shrink_to_fit();
    c.tail_failure = 0;
    c.ext_failure = 0;
    c.last_flush = 0;
}

void run_load_callback(int slot, CardSlot& c) {
    c.ext_failure = 0;
    if (!s_ext_load) return;
    const uint8_t* tail = c.tail.empty() ? nullptr : c.tail.data();
    if (s_ext_load(slot, c.image, tail, static_cast<uint32_t>(c.tail.size())) < 0)
        c.ext_failure = 1;
}

// Reads the image and any tail from an open file; 0 when the image was read.
int load_card_image(int slot, const KelvantorV4::OutsideFile& f) {
    CardSlot& c = s_cards[slot];
    c.tail.clear();
    c.tail_failure = 0;
    c.ext_failure = 0;
    std::unique_ptr<uint8_t[]> image(new (std::nothrow) uint8_t[MEMCARD_IMAGE_BYTES]);
    if (!image || f.read_at(0, image.get(), MEMCARD_IMAGE_BYTES) != MEMCARD_IMAGE_BYTES)
        return -1;
    std::memcpy(c.image, image.get(), MEMCARD_IMAGE_BYTES);
    if (f.size() > MEMCARD_IMAGE_BYTES) {
        const uint64_t tail_size = f.size() - MEMCARD_IMAGE_BYTES;
        if (tail_size > MEMCARD_TAIL_MAX) {
            c.tail_failure = 1;
        } else {
            try {
                std::vector<uint8_t> tail(static_cast<size_t>(tail_size));
                if (f.read_at(MEMCARD_IMAGE_BYTES, tail.data(), tail.size()) != tail.size())
                    c.tail_failure = 1;
                else
                    c.tail = std::move(tail);
            } catch (const std::bad_alloc&) {
                c.tail_failure = 1;
            }
        }
    }
    run_load_callback(slot, c);
    return 0;
}

// Opens a card file for reading: regular files only, never blocking on a
// FIFO or device. `missing` tells an absent file from one that is refused.
bool open_card(const std::string& path, KelvantorV4::OutsideFile& f, bool* missing, std::string* why) {
    if (missing) {
        struct stat st;
        *missing = ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
    }
    return f.open(path, 0, why);
}

// Where a save of `path` goes: a symbolic link is followed, so the save
// replaces its target (in the target's folder) and the link stays.
std::string save_destination(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::weakly_canonical(path, ec);
    return ec || target.empty() ? path : target.string();
}

// Makes a rename in `folder` durable.
void sync_folder(const std::string& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Writes image + tail to a fresh temporary beside the card (beside a
// symbolic link's target), makes it durable, renames it over the card file
// and syncs the folder. A card file that exists but may not be written is
// never replaced. On failure `why` names the cause.
int publish_card(const CardSlot& c, const uint8_t* tail, uint32_t tail_size, std::string* why) {
    auto fail = [&](const char* what, int err) {
        if (why) *why = err ? std::string(what) + ": " + std::strerror(err) : std::string(what);
        return -1;
    };
    const std::string dest = save_destination(c.path);
    struct stat old_st;
    const bool exists = ::stat(dest.c_str(), &old_st) == 0;
    // Read-only by its mode bits too: a privileged process may write anyway.
    if (exists && (::access(dest.c_str(), W_OK) != 0 || (old_st.st_mode & 0222) == 0))
        return fail("the card file is read-only", 0);
    int last_err = 0;
    for (int attempt = 0; attempt < 32; ++attempt) {
        char name[MEMCARD_PATH_MAX * 2 + 64];
        if (std::snprintf(name, sizeof name, "%s.tmp.%lu.%u", dest.c_str(),
                          static_cast<unsigned long>(::getpid()), s_publish_seq++) >= int(sizeof name))
            return fail("the card path is too long", 0);
        const int fd = s_file_ops.open_exclusive(name);
        if (fd < 0) {
            last_err = errno;
            if (last_err != EEXIST) break;
            continue;
        }
        // The new file keeps the permission bits of the one it replaces.
        if (exists) ::fchmod(fd, old_st.st_mode & 07777);
        FILE* f = s_file_ops.fdopen(fd);
        if (!f) {
            const int err = errno;
            ::close(fd);
            ::unlink(name);
            return fail("cannot write", err);
        }
        errno = 0;
        bool ok = s_file_ops.write(c.image, MEMCARD_IMAGE_BYTES, f) == MEMCARD_IMAGE_BYTES;
        if (ok && tail_size != 0) ok = s_file_ops.write(tail, tail_size, f) == tail_size;
        if (ok) ok = s_file_ops.flush(f) == 0;
        if (!ok) {
            const int err = errno;
            s_file_ops.close(f);
            ::unlink(name);
            return fail("cannot write", err);
        }
        const bool synced = s_file_ops.sync(f) == 0;
        const int sync_err = errno;
        const bool closed = s_file_ops.close(f) == 0;
        if (!synced || !closed) {
            ::unlink(name);
            return fail("cannot flush to disk", synced ? errno : sync_err);
        }
        if (s_file_ops.rename(name, dest.c_str()) != 0) {
            const int err = errno;
            ::unlink(name);
            return fail("cannot replace the card file", err);
        }
        sync_folder(parent_of(dest));
        return 0;
    }
    return fail("cannot create a file beside it", last_err);
}

void load_bound(int slot) {
    CardSlot& c = s_cards[slot];
    KelvantorV4::OutsideFile f;
    bool missing = false;
    std::string why;
    if (open_card(c.path, f, &missing, &why)) {
        c.present = load_card_image(slot, f) == 0 ? 1 : 0;
        if (!c.present)
            std::fprintf(stderr,
                         "kelvantor: memory card %d file %s is shorter than %u bytes; slot left "
                         "empty, file untouched\n",
                         slot + 1, c.path.c_str(), static_cast<unsigned>(MEMCARD_IMAGE_BYTES));
        return;
    }
    if (!missing) {
        std::fprintf(stderr, "kelvantor: memory card %d file %s cannot be opened (%s); slot left empty\n",
                     slot + 1, c.path.c_str(), why.c_str());
        return;
    }
    memcard_format(c.image);
    c.tail.clear();
    if (publish_card(c, nullptr, 0, &why) != 0) {
        std::fprintf(stderr, "kelvantor: memory card %d file %s could not be created (%s); slot left empty\n",
                     slot + 1, c.path.c_str(), why.c_str());
        return;
    }
    c.present = 1;
    run_load_callback(slot, c);
}

bool has_dotdot_component(const char* path) {
    const char* p = path;
    while (*p) {
        const char* end = p;
        while (*end && *end != '/' && *end != '\\') ++end;
        if (end - p == 2 && p[0] == '.' && p[1] == '.') return true;
        p = *end ? end + 1 : end;
    }
    return false;
}

// True when `path` holds exactly the card's published bytes (or is absent).
bool target_free_or_same(const CardSlot& c, const std::string& path) {
    KelvantorV4::OutsideFile f;
    bool missing = false;
    if (!open_card(path, f, &missing, nullptr)) return missing;
    std::vector<uint8_t> want(c.image, c.image + MEMCARD_IMAGE_BYTES);
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    if (f.size() != want.size()) return false;
    std::vector<uint8_t> have(want.size());
    return f.read_at(0, have.data(), have.size()) == want.size() && have == want;
}

}  // namespace

extern "C" {

void memcard_format(uint8_t* image) {
    if (!image) return;
    std::memset(image, 0, MEMCARD_IMAGE_BYTES);
    auto seal = [](uint8_t* frame) {
        uint8_t x = 0;
        for (int i = 0; i < 127; ++i) x ^= frame[i];
        frame[127] = x;
    };
    image[0] = 'M';
    image[1] = 'C';
    seal(image);
    for (int n = 1; n <= 15; ++n) {
        uint8_t* f = image + n * 128;
        f[0] = 0xA0;
        f[8] = f[9] = 0xFF;
        seal(f);
    }
    for (int n = 16; n <= 35; ++n) {
        uint8_t* f = image + n * 128;
        std::memset(f, 0xFF, 4);
        f[8] = f[9] = 0xFF;
        seal(f);
    }
    std::memcpy(image + 63 * 128, image, 128);
    std::memset(image + 0x2000, 0xFF, MEMCARD_IMAGE_BYTES - 0x2000);
}

void ensure_dir(const char* path) {
    if (!path || !*path || std::strlen(path) > MEMCARD_PATH_MAX) return;
    std::string p(path);
    while (p.size() > 1 && (p.back() == '/' || p.back() == '\\')) p.pop_back();
    for (size_t i = 1; i <= p.size(); ++i) {
        if (i == p.size() || p[i] == '/' || p[i] == '\\') {
            const std::string part = p.substr(0, i);
            if (!part.empty() && part.back() != ':') ::mkdir(part.c_str(), 0755);
        }
    }
}

void memcard_init_slots(const char* directory, const MemcardConfig* config) {
    if (s_replay_cards_in) return;
    clear_slot(s_cards[0]);
    clear_slot(s_cards[1]);
    if (directory && *directory) ensure_dir(directory);
    for (int i = 0; i < 2; ++i) {
        CardSlot& c = s_cards[i];
        if (config && !config->card[i].enabled) continue;
        const char* configured = config ? config->card[i].path : nullptr;
        std::string path;
        if (configured && *configured) path = configured;
        else if (directory && *directory) path = default_path(directory, i);
        else continue;
        if (!path_fits(path.c_str(), i + 1)) continue;
        c.path = path;
        load_bound(i);
    }
}

void memcard_init(const char* directory) { memcard_init_slots(directory, nullptr); }

void memcard_reload_bound(void) {
    if (s_replay_cards_in) return;
    for (int i = 0; i < 2; ++i) {
        CardSlot& c = s_cards[i];
        KelvantorV4::OutsideFile f;
        if (!c.path.empty() && open_card(c.path, f, nullptr, nullptr)) {
            c.present = load_card_image(i, f) == 0 ? 1 : 0;
        } else {
            c.present = 0;
        }
        if (!c.present) {
            c.tail.clear();
            c.tail_failure = 0;
            c.ext_failure = 0;
        }
        c.dirty = 0;
    }
}

int memcard_rebind_path(int slot, const char* path) {
    if (!valid_slot(slot) || s_replay_cards_in) return -1;
    CardSlot& c = s_cards[slot];
    if (!path || !*path) {
        c.path.clear();
        c.present = 0;
        c.dirty = 0;
        return 0;
    }
    if (!path_fits(path, slot + 1)) return -1;
    c.path = path;
    const std::string parent = parent_of(c.path);
    if (!parent.empty()) ensure_dir(parent.c_str());
    return 0;
}

int memcard_rebind_paths(const char* path1, const char* path2) {
    if (s_replay_cards_in) return -1;
    const char* paths[2] = {path1, path2};
    for (int i = 0; i < 2; ++i)
        if (paths[i] && *paths[i] && !path_fits(paths[i], i + 1)) return -1;
    for (int i = 0; i < 2; ++i)
        if (paths[i] && *paths[i]) s_cards[i].path = paths[i];
    return 0;
}

int memcard_peer_folder_name_ok(const char* name) {
    if (!name || !*name || std::strlen(name) > 255) return 0;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return 0;
    for (const char* p = name; *p; ++p)
        if (*p == '/' || *p == '\\' || static_cast<unsigned char>(*p) < 0x20) return 0;
    return 1;
}

int memcard_rebind_dir(const char* directory) {
    if (!directory || !*directory || s_replay_cards_in) return -1;
    if (has_dotdot_component(directory)) {
        std::fprintf(stderr, "kelvantor: memory card folder %s refused: it contains \"..\"\n",
                     directory);
        return -1;
    }
    std::string targets[2];
    for (int i = 0; i < 2; ++i) {
        const CardSlot& c = s_cards[i];
        if (!c.present && c.path.empty()) continue;
        targets[i] = default_path(directory, i);
        if (!path_fits(targets[i].c_str(), i + 1)) return -1;
        if (c.present && targets[i] != c.path && !target_free_or_same(c, targets[i])) {
            std::fprintf(stderr,
                         "kelvantor: %s already holds a different memory card; not overwritten, "
                         "cards stay where they are\n",
                         targets[i].c_str());
            return -1;
        }
    }
    ensure_dir(directory);
    int rc = 0;
    for (int i = 0; i < 2; ++i) {
        if (targets[i].empty()) continue;
        CardSlot& c = s_cards[i];
        c.path = targets[i];
        if (!c.present) continue;
        c.dirty = 1;
        if (memcard_flush(i) != 0) rc = -1;
    }
    return rc;
}

int memcard_read_sector(int slot, int sector, uint8_t* out) {
    if (!valid_slot(slot) || !out || sector < 0 || sector >= static_cast<int>(MEMCARD_SECTORS) ||
        !s_cards[slot].present)
        return -1;
    std::memcpy(out, s_cards[slot].image + sector * MEMCARD_SECTOR_BYTES, MEMCARD_SECTOR_BYTES);
    return 0;
}

int memcard_write_sector(int slot, int sector, const uint8_t* in) {
    if (!valid_slot(slot) || !in || sector < 0 || sector >= static_cast<int>(MEMCARD_SECTORS) ||
        !s_cards[slot].present)
        return -1;
    std::memcpy(s_cards[slot].image + sector * MEMCARD_SECTOR_BYTES, in, MEMCARD_SECTOR_BYTES);
    s_cards[slot].dirty = 1;
    return 0;
}

int memcard_is_present(int slot) { return valid_slot(slot) ? s_cards[slot].present : 0; }

int memcard_flush(int slot) {
    if (!valid_slot(slot)) return -1;
    CardSlot& c = s_cards[slot];
    if (s_replay_cards_in || !c.dirty || c.path.empty()) return 0;
    int rc;
    std::string why;
    if (c.tail_failure || c.ext_failure) {
        rc = -2;
        why = "the file's extra data could not be kept";
    } else if (!s_ext_save) {
        rc = publish_card(c, c.tail.data(), static_cast<uint32_t>(c.tail.size()), &why);
    } else {
        std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[MEMCARD_TAIL_MAX]);
        if (!buf) {
            rc = -1;
        } else {
            const uint32_t n =
                static_cast<uint32_t>(s_ext_save(slot, c.image, buf.get(), MEMCARD_TAIL_MAX));
            if (n > MEMCARD_TAIL_MAX) {
                rc = -2;
                why = "the extension data is too large";
            } else {
                rc = publish_card(c, buf.get(), n, &why);
                if (rc == 0) c.tail.assign(buf.get(), buf.get() + n);
            }
        }
    }
    if (rc == 0) c.dirty = 0;
    // The player hears of a failed save once per run of failures, and again
    // once a save succeeds after them.
    if (rc != 0 && c.last_flush == 0) {
        std::fprintf(stderr,
                     "kelvantor: memory card %d could not be saved to %s (%s); the game's progress on it is "
                     "kept in memory until a save succeeds: free disk space or fix the file's permissions\n",
                     slot + 1, c.path.c_str(), why.empty() ? "unknown error" : why.c_str());
    } else if (rc == 0 && c.last_flush != 0) {
        std::fprintf(stderr, "kelvantor: memory card %d saved to %s again\n", slot + 1, c.path.c_str());
    }
    c.last_flush = rc;
    return rc;
}

void memcard_flush_all(void) {
    memcard_flush(0);
    memcard_flush(1);
}

int memcard_last_flush_result(int slot) { return valid_slot(slot) ? s_cards[slot].last_flush : -1; }

int memcard_export_raw(int slot, uint8_t* buffer) {
    if (!valid_slot(slot) || !buffer || !s_cards[slot].present) return -1;
    std::memcpy(buffer, s_cards[slot].image, MEMCARD_IMAGE_BYTES);
    return 0;
}

int memcard_import_raw(int slot, const uint8_t* image) {
    if (!valid_slot(slot) || !image || s_cards[slot].path.empty()) return -1;
    CardSlot& c = s_cards[slot];
    std::memcpy(c.image, image, MEMCARD_IMAGE_BYTES);
    c.tail.clear();
    c.tail_failure = 0;
    run_load_callback(slot, c);
    c.present = 1;
    c.dirty = 1;
    return memcard_flush(slot);
}

int memcard_replay_supported(void) {
    if (memcard_extension_codec_active()) return 0;
    for (const CardSlot& c : s_cards)
        if (!c.tail.empty() || c.tail_failure || c.ext_failure) return 0;
    return 1;
}

int memcard_replay_begin(const uint8_t* images, uint32_t mask) {
    if (mask > 3 || !images || memcard_extension_codec_active()) return -1;
    for (const CardSlot& c : s_cards)
        if (!c.tail.empty() || c.tail_failure || c.ext_failure) return -1;
    if (!s_replay_cards_in) {
        memcard_flush_all();
        for (const CardSlot& c : s_cards)
            if (c.dirty && !c.path.empty()) return -1;
        for (int i = 0; i < 2; ++i) {
            s_replay_saved[i] = s_cards[i];
            clear_slot(s_cards[i]);
        }
    } else {
        clear_slot(s_cards[0]);
        clear_slot(s_cards[1]);
    }
    for (int i = 0; i < 2; ++i) {
        std::memcpy(s_cards[i].image, images + i * MEMCARD_IMAGE_BYTES, MEMCARD_IMAGE_BYTES);
        s_cards[i].present = (mask >> i) & 1;
    }
    s_replay_cards_in = true;
    return 0;
}

void memcard_replay_end(void) {
    if (!s_replay_cards_in) return;
    for (int i = 0; i < 2; ++i) {
        s_cards[i] = s_replay_saved[i];
        clear_slot(s_replay_saved[i]);
    }
    s_replay_cards_in = false;
}

int memcard_debug_info(int slot, const char** path, uint8_t header[2], int32_t* present,
                       int32_t* dirty) {
    if (!valid_slot(slot)) return -1;
    const CardSlot& c = s_cards[slot];
    if (path) *path = c.path.c_str();
    if (header) {
        header[0] = c.image[0];
        header[1] = c.image[1];
    }
    if (present) *present = c.present;
    if (dirty) *dirty = c.dirty;
    return 0;
}

uint32_t memcard_debug_read_buffer(int slot, uint32_t offset, uint32_t count, uint8_t* buffer) {
    if (!valid_slot(slot) || !buffer || !s_cards[slot].present || offset >= MEMCARD_IMAGE_BYTES)
        return 0;
    const uint32_t n = count < MEMCARD_IMAGE_BYTES - offset ? count : MEMCARD_IMAGE_BYTES - offset;
    std::memcpy(buffer, s_cards[slot].image + offset, n);
    return n;
}

int memcard_summary_path(const char* path, MemcardSummary* summary) {
    if (!summary) return -1;
    *summary = MemcardSummary{};
    summary->total_blocks = 15;
    KelvantorV4::OutsideFile f;
    if (!path || !open_card(path, f, nullptr, nullptr)) return 0;
    summary->exists = 1;
    std::unique_ptr<uint8_t[]> image(new (std::nothrow) uint8_t[MEMCARD_IMAGE_BYTES]);
    const size_t got = image ? f.read_at(0, image.get(), MEMCARD_IMAGE_BYTES) : 0;
    if (got == MEMCARD_IMAGE_BYTES && image[0] == 'M' && image[1] == 'C') {
        summary->valid = 1;
        for (int n = 1; n <= 15; ++n) {
            if ((image[n * 128] >> 4) == 0x5) {
                summary->block_used[n - 1] = true;
                ++summary->used_blocks;
            }
        }
    }
    summary->size = static_cast<int64_t>(got);
    struct stat st;
    if (::stat(path, &st) == 0) {
        summary->mtime = static_cast<int64_t>(st.st_mtime);
        summary->size = static_cast<int64_t>(st.st_size);
    }
    return 0;
}

int memcard_format_file(const char* path) {
    if (!path || !*path || !path_fits(path, 0)) return -1;
    std::unique_ptr<CardSlot> card(new (std::nothrow) CardSlot);
    if (!card) return -1;
    card->path = path;
    memcard_format(card->image);
    return publish_card(*card, nullptr, 0, nullptr) == 0 ? 0 : -1;
}

void memcard_set_extension_codec(MemcardExtensionLoad load, MemcardExtensionSave save) {
    if (load && save) {
        s_ext_load = load;
        s_ext_save = save;
        for (CardSlot& c : s_cards)
            if (c.present) c.ext_failure = 1;
    } else {
        s_ext_load = nullptr;
        s_ext_save = nullptr;
        s_cards[0].ext_failure = 0;
        s_cards[1].ext_failure = 0;
    }
}

int memcard_extension_codec_active(void) { return s_ext_load && s_ext_save ? 1 : 0; }

void memcard_set_file_ops(const MemcardFileOps* ops) { s_file_ops = ops ? *ops : kSystemOps; }

MemcardFileOps memcard_default_file_ops(void) { return kSystemOps; }

}  // extern "C"
