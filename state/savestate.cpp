// Save-state slots and requests: slot file names per BIOS, disc and mod plan,
// thumbnails, the legacy-file migration, the request paths with their
// refusals, and the work at the safe point (resume PC, save, load behind a
// rollback copy, the disc a state was taken on).
#include "state/savestate.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cdrom/cdrom_turbo.h"
#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/env.h"
#include "core/file_io.h"
#include "core/host_time.h"
#include "core/irq_delivery.h"
#include "core/outside_file.h"
#include "core/scheduler.h"
#include "core/services.h"
#include "core/state_hooks.h"
#include "debug/boot_state_replace.h"
#include "gpu/color_lut.h"
#include "gpu/gpu.h"
#include "mods/mod_activation.h"
#include "mods/mod_netplay_profile.h"
#include "mods/mod_snapshot.h"
#include "netplay/netplay.h"
#include "netplay/netplay_digest.h"
#include "netplay/netplay_rb.h"
#include "state/boot_state.h"
#include "state/state_util.h"
#include "state/text_source.h"
#include "textures/gpu_hd_textures.h"

namespace {

constexpr uint32_t kDeferMs = 2000;
constexpr size_t kMaxBlob = 64u << 20;
constexpr size_t kMaxSlotFile = 16u << 20;
constexpr int kMaxRoster = 8;

uint64_t default_clock() { return psx_host_mono_ms(); }
uint64_t (*s_clock)() = default_clock;
bool (*s_pc_filter)(uint32_t) = nullptr;

// Configuration.
bool s_configured = false;
uint32_t s_bios = 0, s_entry = 0;
std::string s_root, s_token, s_dir;
uint32_t s_wordsum = 0;
int s_disc = 0;
int s_roster[kMaxRoster];
int s_roster_count = 0;
std::string s_content_token;
bool s_content_valid = true;
bool s_title_blocked = false;

// Requests.
int s_save_slot = -1, s_load_slot = -1, s_deferred_slot = -1;
uint64_t s_defer_start = 0;
std::vector<uint8_t> s_blob;
bool s_blob_pending = false;
bool s_quiet = false;
bool s_anchor_requested = false, s_anchor_waiting = false;
uint8_t *s_anchor_bytes = nullptr;
size_t s_anchor_size = 0;
int s_anchor_result = 0;
bool s_save_failed = false, s_load_failed = false, s_load_completed = false;
uint32_t s_last_save_pc = 0;

// Status.
uint32_t s_generation = 0, s_last_ok = 0, s_last_op = 0, s_polls = 0;
int s_last_slot = 0;
const char *s_wait = "";

bool slot_valid(int slot) { return slot >= 0 && slot <= SAVESTATE_QUICK_SLOT; }
// Slots resume by the rollback core's rule, so a slot, a rewind step and a
// rollback snapshot refuse and accept the same PCs.
bool pc_acceptable(uint32_t pc) { return rb_resume_pc_ok(pc) && (!s_pc_filter || s_pc_filter(pc)); }

bool any_anchor_busy() { return s_anchor_requested || s_anchor_waiting; }

void free_anchor_bytes() {
  std::free(s_anchor_bytes);
  s_anchor_bytes = nullptr;
  s_anchor_size = 0;
}

void update_pending() { g_psx_savestate_pending = (s_save_slot >= 0 || s_load_slot >= 0) ? 1u : 0u; }

void finish_status(bool ok, uint32_t op, int slot) {
  s_last_ok = ok ? 1 : 0;
  s_last_op = op;
  s_last_slot = slot;
  ++s_generation;
}

bool make_dirs(const std::string &path) {
  if (path.empty()) return true;
  std::string part;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      part = path.substr(0, i);
      if (!part.empty() && ::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
  }
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Writes the bytes beside `path` and renames them over it: a failure leaves
// the previous file as it was. On failure `stage` names the step that failed
// (0 open, 1 write, 2 flush, close or rename), `done` the bytes written and
// `error` the system's text.
struct WriteFailure {
  int stage = 0;
  size_t done = 0;
  int error = 0;
};
bool write_replace(const std::string &path, const void *data, size_t size, WriteFailure *why) {
  WriteFailure local;
  WriteFailure &f = why ? *why : local;
  const std::string temp = path + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    f = {0, 0, errno};
    return false;
  }
  const uint8_t *p = static_cast<const uint8_t *>(data);
  size_t done = 0;
  int error = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, p + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : ENOSPC;
      break;
    }
    done += size_t(n);
  }
  bool ok = done == size;
  if (!ok) f = {1, done, error};
  if (ok && ::fsync(fd) != 0) {
    ok = false;
    f = {2, done, errno};
  }
  if (::close(fd) != 0 && ok) {
    ok = false;
    f = {2, done, errno};
  }
  if (ok && !boot_state_replace_file(temp.c_str(), path.c_str())) {
    ok = false;
    f = {2, done, errno};
  }
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

bool read_whole(const std::string &path, size_t max, std::vector<uint8_t> *out) {
  return max > 0 && file_read_whole(path, *out, max) == FileRead::ok && !out->empty();
}

bool file_nonempty(const std::string &path, int64_t *mtime = nullptr) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return false;
  if (mtime) *mtime = int64_t(st.st_mtime);
  return true;
}

// The slot's file name for `disc` with extension `ext`; empty when no name
// can be built.
std::string slot_file_path(int slot, int disc, const char *ext) {
  if (!s_configured || !s_content_valid || !slot_valid(slot)) return {};
  char disc_token[16] = "";
  if (disc > 0) std::snprintf(disc_token, sizeof disc_token, "_disc%d", disc);
  char name[SAVESTATE_PATH_MAX];
  const char *sep = s_dir.empty() ? "" : "/";
  int n;
  if (slot == SAVESTATE_QUICK_SLOT)
    n = std::snprintf(name, sizeof name, "%s%sstate_%08X%s%s_quick.%s", s_dir.c_str(), sep, s_entry, disc_token,
                      s_content_token.c_str(), ext);
  else
    n = std::snprintf(name, sizeof name, "%s%sstate_%08X%s%s_slot%02d.%s", s_dir.c_str(), sep, s_entry, disc_token,
                      s_content_token.c_str(), slot, ext);
  if (n < 0 || size_t(n) >= sizeof name) return {};
  return name;
}

// The disc whose file holds the slot, else the current disc.
int holding_disc(int slot) {
  const int d = savestate_slot_disc(slot);
  return d > 0 ? d : s_disc;
}

// --- Configuration helpers ---

bool hex_digits(const char *p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(p[i]))) return false;
  return true;
}

// "state_" + 1..8 hex digits + "_slot" + 2 decimal digits + ".pst".
bool legacy_slot_name(const char *name) {
  const size_t len = std::strlen(name);
  if (len < 6 + 1 + 5 + 2 + 4 || std::strncmp(name, "state_", 6) != 0) return false;
  const size_t hex = len - 6 - 5 - 2 - 4;
  if (hex < 1 || hex > 8 || !hex_digits(name + 6, hex)) return false;
  const char *rest = name + 6 + hex;
  return std::strncmp(rest, "_slot", 5) == 0 && std::isdigit(static_cast<unsigned char>(rest[5])) &&
         std::isdigit(static_cast<unsigned char>(rest[6])) && std::strcmp(rest + 7, ".pst") == 0;
}

bool header_bios_is_openbios(const std::string &path, uint32_t wordsum) {
  if (wordsum == 0) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  uint8_t h[12];
  const bool got = ::read(fd, h, sizeof h) == ssize_t(sizeof h);
  ::close(fd);
  if (!got || le32(h) != BOOT_STATE_MAGIC) return false;
  const uint32_t version = le32(h + 4);
  if (version != BOOT_STATE_VERSION && version != BOOT_STATE_VERSION_MOD_RECORDS) return false;
  return le32(h + 8) == wordsum;
}

void migrate_legacy(const std::string &root) {
  const std::string marker = root + "/.pst_bios_isolated";
  struct stat st {};
  if (::stat(marker.c_str(), &st) == 0) return;
  if (!make_dirs(root)) return;
  int moved = 0, skipped = 0;
  std::vector<std::string> names;
  if (DIR *d = ::opendir(root.c_str())) {
    while (dirent *e = ::readdir(d))
      if (legacy_slot_name(e->d_name)) names.emplace_back(e->d_name);
    ::closedir(d);
  }
  for (const std::string &name : names) {
    const std::string from = root + "/" + name;
    struct stat fs {};
    if (::lstat(from.c_str(), &fs) != 0 || !S_ISREG(fs.st_mode)) continue;
    const char *folder = header_bios_is_openbios(from, s_wordsum) ? "openbios" : "scph1001";
    const std::string dir = root + "/" + folder;
    const std::string to = dir + "/" + name;
    struct stat ts {};
    if (!make_dirs(dir) || ::lstat(to.c_str(), &ts) == 0 || std::rename(from.c_str(), to.c_str()) != 0) {
      ++skipped;
      continue;
    }
    ++moved;
  }
  char text[96];
  const int n =
      std::snprintf(text, sizeof text, "kelvantor-pst-bios-isolated-v1\nmoved=%d\nskipped=%d\n", moved, skipped);
  write_replace(marker, text, size_t(n), nullptr);
  if (moved > 0 || skipped > 0) {
    std::printf("kelvantor: savestate BIOS isolate — migrated %d legacy .pst (skipped %d) under %s\n", moved, skipped,
                root.c_str());
    std::fflush(stdout);
  }
}

void report_undiscnamed_states() {
  if (s_disc <= 0 || s_dir.empty()) return;
  int count = 0;
  if (DIR *d = ::opendir(s_dir.c_str())) {
    while (dirent *e = ::readdir(d)) {
      const size_t len = std::strlen(e->d_name);
      if (std::strncmp(e->d_name, "state_", 6) == 0 && len >= 4 && std::strcmp(e->d_name + len - 4, ".pst") == 0 &&
          !std::strstr(e->d_name, "_disc"))
        ++count;
    }
    ::closedir(d);
  }
  if (count > 0) {
    std::printf(
        "kelvantor: %d savestate(s) in %s predate per-disc naming and are not listed; nothing in them says "
        "which disc they were taken on, so rename with the disc token to use one.\n",
        count, s_dir.c_str());
    std::fflush(stdout);
  }
}

// --- Cancelling ---

void cancel_all_pending() {
  if (s_save_slot >= 0 || s_deferred_slot >= 0) s_save_failed = true;
  if (s_load_slot >= 0) s_load_failed = true;
  s_save_slot = s_load_slot = s_deferred_slot = -1;
  s_last_save_pc = 0;
  g_psx_savestate_pending = 0;
  s_blob.clear();
  s_blob.shrink_to_fit();
  s_blob_pending = false;
  if (s_anchor_requested || s_anchor_waiting || s_anchor_bytes) s_anchor_result = -1;
  s_anchor_requested = s_anchor_waiting = false;
  s_quiet = false;
  free_anchor_bytes();
}

// --- Requests ---

// Step 1 to 3 of every request: scope, configuration, slot. `blob` selects
// the blob forms of the messages; `slot` -1 for blobs.
bool request_allowed(int op, int slot, bool blob) {
  const char *reason = nullptr;
  if (!s_content_valid) reason = "Save states require a verified content plan";
  else if (s_title_blocked) reason = "Save states are unavailable in this game mode";
  else if (!psx_mod_netplay_savestates_supported()) reason = "Save states are unavailable in this netplay mode";
  if (reason) {
    std::fprintf(stderr, "savestate: %s\n", reason);
    psx_frontend_on_savestate_refused(op, slot, reason);
    return false;
  }
  if (!s_configured) {
    if (blob) {
      std::fprintf(stderr, "savestate: load_blob — not configured\n");
    } else {
      std::fprintf(stderr, "savestate: not configured\n");
      psx_frontend_on_savestate_refused(op, slot, "Save states are not available yet");
    }
    return false;
  }
  if (!blob && !slot_valid(slot)) return false;
  if (op == 1 && !psx_hle_scheduler_enabled()) {
    if (blob) {
      std::fprintf(stderr, "savestate: load_blob requires the HLE scheduler\n");
    } else {
      std::fprintf(stderr,
                   "savestate: load requires the HLE scheduler (default); PSX_HLE_SCHEDULER=0 run cannot "
                   "load states.\n");
      psx_frontend_on_savestate_refused(op, slot, "Cannot load: this run uses the legacy thread scheduler");
    }
    return false;
  }
  return true;
}

bool netplay_refuses() {
  if (!psx_svc_netplay_active()) return false;
  std::fprintf(stderr, "savestate: during netplay use host Shift+F / F (synced path)\n");
  return true;
}

void accept_slot(int op, int slot) {
  if (op == 0) {
    s_save_failed = false;
    s_last_save_pc = 0;
    s_deferred_slot = -1;
    s_save_slot = slot;
  } else {
    s_load_failed = false;
    s_load_completed = false;
    s_load_slot = slot;
  }
  s_polls = 0;
  s_wait = "boundary";
  s_last_op = uint32_t(op);
  s_last_slot = slot;
  update_pending();
}

int save_request(int slot, bool protocol) {
  if (!protocol && netplay_refuses()) return 0;
  if (any_anchor_busy()) return 0;
  if (!request_allowed(0, slot, false)) return 0;
  accept_slot(0, slot);
  return 1;
}

int load_request(int slot, bool protocol) {
  if (any_anchor_busy()) return 0;
  if (!protocol && netplay_refuses()) return 0;
  if (!request_allowed(1, slot, false)) return 0;
  if (protocol) {
    s_blob.clear();
    s_blob_pending = false;
  }
  accept_slot(1, slot);
  return 1;
}

int blob_request(const uint8_t *data, size_t size, bool quiet) {
  if (quiet && netplay_refuses()) return 0;
  if (any_anchor_busy()) return 0;
  if (!request_allowed(1, -1, true)) return 0;
  if (!data || size == 0 || size > kMaxBlob) return 0;
  try {
    s_blob.assign(data, data + size);
  } catch (...) {
    std::fprintf(stderr, "savestate: load_blob malloc(%zu) failed\n", size);
    return 0;
  }
  s_blob_pending = true;
  s_quiet = quiet;
  s_load_failed = false;
  s_load_completed = false;
  s_load_slot = 0;
  update_pending();
  return 1;
}

// --- Thumbnail ---

bool write_thumb_file(const std::string &path) {
  std::vector<uint32_t> file(3 + SAVESTATE_THUMB_W * SAVESTATE_THUMB_H);
  std::memcpy(&file[0], "PSTH", 4);
  file[1] = SAVESTATE_THUMB_W;
  file[2] = SAVESTATE_THUMB_H;
  savestate_render_thumb(file.data() + 3);
  return write_replace(path, file.data(), file.size() * 4, nullptr);
}

// --- The poll's parts ---

void defer_line(const char *head, int slot, const CPUState *cpu, uint32_t hint) {
  const uint32_t site = psx_irq_resume_context_snapshot_site();
  std::fprintf(stderr,
               "savestate: %s slot %d — no safe resume PC (hint=0x%08X cpu=0x%08X compiled=0x%08X last=0x%08X "
               "sticky=0x%08X ra=0x%08X safe=%d site=%d)\n",
               head, slot, hint, cpu->pc, psx_compiled_irq_resume_pc(), psx_last_irq_check_pc(),
               psx_netplay_rb_sticky_bb_pc(), cpu->gpr[31], psx_irq_resume_context_snapshot_safe(), site ? 1 : 0);
}

// The texture-tracking sidecar of a slot: the texture front end's blob, or
// no file when it has nothing to keep (an older sidecar would describe
// another machine).
void save_texture_sidecar(int slot) {
  const std::string hdres = slot_file_path(slot, s_disc, "hdres");
  if (hdres.empty()) return;
  void *blob = nullptr;
  size_t size = 0;
  if (gpu_hd_textures_residency_save(&blob, &size) && blob && size) {
    WriteFailure why;
    if (!write_replace(hdres, static_cast<const uint8_t *>(blob), size, &why)) ::unlink(hdres.c_str());
  } else {
    ::unlink(hdres.c_str());
  }
  std::free(blob);
}

// Offers a loaded slot's sidecar back to the texture front end.
void load_texture_sidecar(int slot) {
  const std::string hdres = slot_file_path(slot, holding_disc(slot), "hdres");
  std::vector<uint8_t> blob;
  if (hdres.empty() || !KelvantorV4::read_outside_file(hdres, 64u << 20, blob, nullptr) || blob.empty()) return;
  if (!gpu_hd_textures_residency_load(blob.data(), blob.size()))
    std::fprintf(stderr,
                 "savestate: slot %d HD texture residency not restored (different pack or VRAM); replacements resume "
                 "on new uploads\n",
                 slot);
}

void save_slot_now(CPUState *cpu, uint32_t pc, uint32_t hint) {
  const int slot = s_save_slot;
  s_save_slot = -1;
  s_deferred_slot = -1;
  if (hint == 0) std::fprintf(stderr, "savestate: slot %d resume_pc was 0 — using fallback pc=0x%08X\n", slot, pc);
  const std::string path = slot_file_path(slot, s_disc, "pst");
  if (path.empty()) {
    s_save_failed = true;
    finish_status(false, 0, slot);
    psx_frontend_on_savestate_notify(0, slot, 0);
    return;
  }
  make_dirs(s_dir);
  CPUState copy = *cpu;
  copy.pc = pc;
  const bool ok = boot_state_save(&copy, s_bios, s_entry, path.c_str()) != 0;
  if (ok) {
    s_last_save_pc = pc;
    savestate_capture_thumb(slot);
    save_texture_sidecar(slot);
  } else {
    s_save_failed = true;
  }
  std::fprintf(stderr, "savestate: %s slot %d @ pc=0x%08X -> %s\n", ok ? "SAVED" : "SAVE FAILED", slot, pc,
               path.c_str());
  finish_status(ok, 0, slot);
  psx_frontend_on_savestate_notify(0, slot, ok ? 1 : 0);
}

void save_anchor_now(CPUState *cpu, uint32_t pc) {
  s_save_slot = -1;
  s_deferred_slot = -1;
  s_anchor_requested = false;
  CPUState copy = *cpu;
  copy.pc = pc;
  uint8_t *data = nullptr;
  size_t size = 0;
  bool ok = boot_state_save_buffer(&copy, s_bios, s_entry, &data, &size) != 0;
  if (ok) ok = blob_request(data, size, true) != 0;
  if (ok) {
    s_anchor_bytes = data;
    s_anchor_size = size;
    s_anchor_waiting = true;
  } else {
    std::free(data);
    s_anchor_result = -1;
    s_save_failed = true;
  }
  finish_status(ok, 0, 0);
}

uint64_t s_load_start = 0;

// Load trace: PSX_NETPLAY_LOAD_TRACE=1 (exactly, read once) prints the
// netplay digests at each stage of a load, so two peers' loads can be lined
// up stage by stage.
uint32_t s_trace_gen = 0;
int s_trace_on = -1;

void load_trace(const char *stage, bool from_blob, int slot, const CPUState *cpu) {
  if (s_trace_on < 0) {
    s_trace_on = env_flag_exactly_one("PSX_NETPLAY_LOAD_TRACE");
  }
  if (!s_trace_on) return;
  uint32_t p[NETPLAY_CORE_PARTS];
  netplay_core_digest_parts(cpu, p);
  const uint32_t av = netplay_av_digest(), cd = netplay_cdrom_digest(), spu = netplay_spu_digest(),
                 mdec = netplay_mdec_digest(), aux = netplay_aux_digest();
  std::fprintf(stderr,
               "savestate: load_trace gen=%u stage=%s source=%s slot=%d sim=%u pc=%08x core=%08x cpu=%08x clk=%08x "
               "timers=%08x ram=%08x dirty=%08x av=%08x cd=%08x spu=%08x mdec=%08x aux=%08x\n",
               s_trace_gen, stage, from_blob ? "blob" : "file", slot, psx_svc_netplay_sim_tick(), cpu ? cpu->pc : 0u,
               p[NETPLAY_CORE_CORE], p[NETPLAY_CORE_CPU], p[NETPLAY_CORE_CLK], p[NETPLAY_CORE_TIM], p[NETPLAY_CORE_RAM],
               p[NETPLAY_CORE_DIRTY], av, cd, spu, mdec, aux);
}

double clock_ms_since(uint64_t t) { return double(s_clock() - t); }

// Every failure after the rollback copy was taken puts that copy back.
void load_failed_common(uint8_t *rollback, size_t rollback_size, CPUState *cpu, bool notify, int slot) {
  if (rollback) boot_state_load_buffer_quiet(rollback, rollback_size, s_bios, s_entry, cpu);
  std::free(rollback);
  s_load_failed = true;
  if (s_anchor_waiting) {
    s_anchor_waiting = false;
    s_anchor_result = -1;
    free_anchor_bytes();
  }
  s_quiet = false;
  update_pending();
  finish_status(false, 1, slot);
  if (notify) psx_frontend_on_savestate_notify(1, slot, 0);
}

void load_now(CPUState *cpu) {
  const bool quiet = s_quiet;
  const int slot = s_load_slot;
  const bool from_blob = s_blob_pending;
  ++s_trace_gen;
  s_load_slot = -1;
  s_load_start = s_clock();
  uint8_t *rollback = nullptr;
  size_t rollback_size = 0;
  const bool have_rollback = boot_state_save_buffer_raw(cpu, s_bios, s_entry, &rollback, &rollback_size) != 0;
  load_trace("before_apply", from_blob, slot, cpu);
  if (!have_rollback) {
    s_blob.clear();
    s_blob_pending = false;
    std::fprintf(stderr, "savestate: LOAD FAILED slot %d (cannot capture rollback)\n", slot);
    load_failed_common(nullptr, 0, cpu, !quiet, slot);
    return;
  }
  bool ok = false;
  if (from_blob) {
    std::vector<uint8_t> blob;
    blob.swap(s_blob);
    s_blob_pending = false;
    uint32_t pc = 0;
    if (boot_state_peek_cpu_pc_buffer(blob.data(), blob.size(), &pc) && savestate_resume_pc_ok(pc))
      ok = boot_state_load_buffer_checked(blob.data(), blob.size(), s_bios, s_entry, cpu, savestate_resume_pc_ok) != 0;
    if (!ok) {
      std::fprintf(stderr, "savestate: LOAD FAILED blob (%zu bytes, entry=%08X)\n", blob.size(), s_entry);
      load_failed_common(rollback, rollback_size, cpu, !quiet, slot);
      return;
    }
  } else {
    const int disc = holding_disc(slot);
    const std::string path = slot_file_path(slot, disc, "pst");
    uint32_t pc = 0;
    std::vector<uint8_t> head;
    char message[256] = "";
    bool checked = false;
    if (path.empty() || !file_nonempty(path)) {
      std::fprintf(stderr, "savestate: slot %d has no state (%s)\n", slot, path.empty() ? "no name" : path.c_str());
    } else if (!boot_state_peek_cpu_pc(path.c_str(), &pc) || !savestate_resume_pc_ok(pc)) {
      std::fprintf(stderr, "savestate: slot %d refused: no usable resume PC in %s\n", slot, path.c_str());
    } else {
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      uint8_t buf[256];
      const ssize_t n = fd >= 0 ? ::read(fd, buf, sizeof buf) : -1;
      if (fd >= 0) ::close(fd);
      checked = n > 0 && boot_state_check_buffer(buf, size_t(n), s_bios, s_entry, message, sizeof message);
      if (!checked) std::fprintf(stderr, "savestate: slot %d refused: %s\n", slot, message);
    }
    if (!checked) {
      load_failed_common(rollback, rollback_size, cpu, !quiet, slot);
      return;
    }
    bool mounted = false;
    if (disc > 0 && disc != s_disc) {
      char reason[200] = "";
      if (!psx_frontend_savestate_mount_disc(disc, reason, sizeof reason)) {
        char text[320];
        std::snprintf(text, sizeof text, "Slot %d needs disc %d: %s", slot + 1, disc,
                      reason[0] ? reason : "this state cannot be loaded by this build");
        std::fprintf(stderr, "savestate: %s\n", text);
        psx_frontend_on_savestate_refused(1, slot, text);
        load_failed_common(rollback, rollback_size, cpu, false, slot);
        return;
      }
      mounted = true;
    }
    ok = boot_state_load_checked(path.c_str(), s_bios, s_entry, cpu, savestate_resume_pc_ok) != 0;
    if (mounted) {
      psx_frontend_savestate_mount_result(disc, ok ? 1 : 0);
      if (ok) savestate_note_disc_mounted(disc);
    }
    if (!ok) {
      load_failed_common(rollback, rollback_size, cpu, !quiet, slot);
      return;
    }
  }
  const double boot_ms = clock_ms_since(s_load_start);
  const uint64_t after_restore = s_clock();
  load_trace("after_restore", from_blob, slot, cpu);
  std::free(rollback);
  psx_cycles_resync_after_restore();
  interrupts_resync_after_restore();
  cdrom_accelerate_after_savestate();
  s_load_completed = true;
  if (s_anchor_waiting) {
    s_anchor_waiting = false;
    s_anchor_result = 1;
  }
  s_quiet = false;
  update_pending();
  finish_status(true, 1, slot);
  // The mod plan's main-RAM writes again, behind their guards.
  mod_runtime_on_savestate_loaded();
  psx_frontend_on_savestate_loaded();
  if (!from_blob) load_texture_sidecar(slot);
  std::fprintf(
      stderr, "savestate: LOADED slot %d -> resuming pc=0x%08X (boot=%.1f frontend=%.1f poll_total=%.1f ms)%s\n", slot,
      cpu->pc, boot_ms, clock_ms_since(after_restore), clock_ms_since(s_load_start), from_blob ? " [blob]" : "");
  std::fflush(stderr);
  if (!quiet) psx_frontend_on_savestate_notify(1, slot, 1);
  load_trace("before_resume", from_blob, slot, cpu);
  std::fflush(stderr);
  psx_scheduler_resume_at(cpu->pc);
}

}  // namespace

extern "C" {

// --- Configuration ---

void savestate_configure(const char *root, uint32_t bios_checksum, uint32_t entry_pc, const char *bios_token,
                         uint32_t openbios_wordsum) {
  s_bios = bios_checksum;
  s_entry = entry_pc;
  s_configured = true;
  if (!root || !*root) {
    s_root.clear();
    s_token.clear();
    s_dir.clear();
    return;
  }
  std::string r(root);
  while (r.size() > 1 && (r.back() == '/' || r.back() == '\\')) r.pop_back();
  if (r.size() > 511) r.resize(511);
  if (!bios_token || !*bios_token) {
    s_root = r;
    s_token.clear();
    s_dir = r;
    make_dirs(s_dir);
    return;
  }
  s_root = r;
  s_token = std::string(bios_token).substr(0, 31);
  s_wordsum = openbios_wordsum;
  migrate_legacy(s_root);
  const std::string dir = s_root + "/" + s_token;
  s_dir = dir.size() < 512 ? dir : s_root;
  make_dirs(s_dir);
  report_undiscnamed_states();
}

int savestate_configured(void) { return s_configured ? 1 : 0; }
const char *savestate_dir(void) { return s_dir.c_str(); }
const char *savestate_root_dir(void) { return s_root.c_str(); }
const char *savestate_bios_token(void) { return s_token.c_str(); }
uint32_t savestate_openbios_wordsum(void) { return s_wordsum; }
void savestate_get_integrity(uint32_t *bios, uint32_t *entry) {
  if (bios) *bios = s_bios;
  if (entry) *entry = s_entry;
}

void savestate_set_disc_scope(int n) { s_disc = n > 0 ? n : 0; }
int savestate_disc_scope(void) { return s_disc; }

void savestate_set_disc_roster(const int *discs, int count) {
  s_roster_count = 0;
  for (int i = 0; discs && i < count && s_roster_count < kMaxRoster; ++i)
    if (discs[i] > 0) s_roster[s_roster_count++] = discs[i];
}

void savestate_note_disc_mounted(int disc) {
  if (s_disc > 0 && disc > 0) s_disc = disc;
  psx_rewind_discard_history();
}

int savestate_set_content_scope(const char *plan) {
  std::string token;
  bool valid = true;
  if (plan && *plan) {
    valid = std::strlen(plan) == 64;
    for (const char *p = plan; valid && *p; ++p) valid = (*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f');
    if (valid) token = std::string("_mods_") + plan;
  }
  if (token != s_content_token || valid != s_content_valid) cancel_all_pending();
  s_content_token = valid ? token : std::string();
  s_content_valid = valid;
  return valid ? 1 : 0;
}

void savestate_set_title_blocked(int on) {
  s_title_blocked = on != 0;
  if (on) cancel_all_pending();
}
int savestate_title_blocked(void) { return s_title_blocked ? 1 : 0; }

// --- Slot files ---

int savestate_slot_path(int slot, char *buffer, size_t capacity) {
  if (!buffer || capacity == 0) return 0;
  const std::string p = slot_file_path(slot, s_disc, "pst");
  if (p.empty() || p.size() >= capacity) {
    buffer[0] = '\0';
    return 0;
  }
  std::memcpy(buffer, p.c_str(), p.size() + 1);
  return 1;
}

int savestate_slot_disc(int slot) {
  if (s_disc <= 0) return 0;
  const std::string own = slot_file_path(slot, s_disc, "pst");
  if (own.empty()) return 0;
  if (file_nonempty(own)) return s_disc;
  if (psx_svc_netplay_active()) return 0;
  int best = 0;
  int64_t best_time = 0;
  for (int i = 0; i < s_roster_count; ++i) {
    const int d = s_roster[i];
    if (d == s_disc) continue;
    int64_t t = 0;
    if (file_nonempty(slot_file_path(slot, d, "pst"), &t) && (best == 0 || t > best_time)) {
      best = d;
      best_time = t;
    }
  }
  return best;
}

int savestate_slot_exists(int slot) {
  const std::string p = slot_file_path(slot, holding_disc(slot), "pst");
  return !p.empty() && file_nonempty(p) ? 1 : 0;
}

int savestate_slot_mtime(int slot, int64_t *mtime) {
  const std::string p = slot_file_path(slot, holding_disc(slot), "pst");
  int64_t t = 0;
  if (p.empty() || !file_nonempty(p, &t)) return 0;
  if (mtime) *mtime = t;
  return 1;
}

void savestate_render_thumb(uint32_t *pixels) {
  if (!pixels) return;
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  if (info.disabled) {
    for (int i = 0; i < SAVESTATE_THUMB_W * SAVESTATE_THUMB_H; ++i) pixels[i] = 0xFF000000u;
    return;
  }
  const int w = info.width > 0 ? info.width : 320;
  const int h = info.height > 0 ? info.height : 240;
  for (int y = 0; y < SAVESTATE_THUMB_H; ++y)
    for (int x = 0; x < SAVESTATE_THUMB_W; ++x)
      pixels[y * SAVESTATE_THUMB_W + x] = gpu_display_pixel_argb(&info, (x * w) >> 7, (y * h) / 96) | 0xFF000000u;
}

int savestate_capture_thumb(int slot) {
  const std::string path = slot_file_path(slot, s_disc, "thumb");
  if (path.empty()) return 0;
  if (write_thumb_file(path)) return 1;
  ::unlink(path.c_str());
  return 0;
}

int savestate_read_thumb(int slot, uint32_t *pixels, int width, int height) {
  if (!pixels || width != SAVESTATE_THUMB_W || height != SAVESTATE_THUMB_H) return 0;
  const std::string path = slot_file_path(slot, holding_disc(slot), "thumb");
  std::vector<uint8_t> bytes;
  const size_t want = 12 + size_t(SAVESTATE_THUMB_W) * SAVESTATE_THUMB_H * 4;
  if (path.empty() || !read_whole(path, want, &bytes) || bytes.size() != want) return 0;
  if (std::memcmp(bytes.data(), "PSTH", 4) != 0 || le32(&bytes[4]) != SAVESTATE_THUMB_W ||
      le32(&bytes[8]) != SAVESTATE_THUMB_H)
    return 0;
  std::memcpy(pixels, bytes.data() + 12, want - 12);
  return 1;
}

int savestate_slot_compatible(int slot, char *message, size_t capacity) {
  auto say = [&](const char *text) {
    if (message && capacity) std::snprintf(message, capacity, "%s", text);
  };
  if (!s_configured) {
    say("not_configured");
    return 0;
  }
  const std::string path = slot_file_path(slot, holding_disc(slot), "pst");
  std::vector<uint8_t> bytes;
  if (path.empty() || !read_whole(path, BOOT_STATE_MAX_BYTES, &bytes)) {
    say("missing");
    return 0;
  }
  char local[256];
  return boot_state_check_buffer(bytes.data(), bytes.size(), s_bios, s_entry, message ? message : local,
                                 message ? capacity : sizeof local);
}

int savestate_read_slot(int slot, uint8_t **data, size_t *size) {
  if (!data || !size) return 0;
  const std::string path = slot_file_path(slot, s_disc, "pst");
  std::vector<uint8_t> bytes;
  if (path.empty() || !read_whole(path, kMaxSlotFile, &bytes)) return 0;
  uint8_t *out = static_cast<uint8_t *>(std::malloc(bytes.size()));
  if (!out) return 0;
  std::memcpy(out, bytes.data(), bytes.size());
  *data = out;
  *size = bytes.size();
  return 1;
}

// Netplay's state transfer. Written beside the slot and renamed over it, so
// a failed transfer leaves the player's earlier save in place.
int savestate_write_slot(int slot, const uint8_t *data, size_t size) {
  const std::string path = slot_file_path(slot, s_disc, "pst");
  if (path.empty() || !data || size == 0) {
    std::fprintf(stderr, "savestate: write_slot=%d failed (not configured / bad slot) dir='%s' configured=%d\n", slot,
                 s_dir.c_str(), s_configured ? 1 : 0);
    return 0;
  }
  make_dirs(s_dir);
  WriteFailure why;
  if (!write_replace(path, data, size, &why)) {
    const char *text = std::strerror(why.error);
    if (why.stage == 0) std::fprintf(stderr, "savestate: write_slot fopen('%s') failed: %s\n", path.c_str(), text);
    else if (why.stage == 1)
      std::fprintf(stderr, "savestate: write_slot fwrite('%s') %zu/%zu failed: %s\n", path.c_str(), why.done, size,
                   text);
    else std::fprintf(stderr, "savestate: write_slot flush/close('%s') failed: %s\n", path.c_str(), text);
    return 0;
  }
  return 1;
}

// --- Requests ---

int savestate_request_save(int slot) { return save_request(slot, false); }
int savestate_request_load(int slot) { return load_request(slot, false); }
int savestate_request_save_protocol(int slot) { return save_request(slot, true); }
int savestate_request_load_protocol(int slot) { return load_request(slot, true); }
int savestate_request_load_blob_protocol(const uint8_t *data, size_t size) { return blob_request(data, size, false); }
int savestate_request_load_blob_quiet(const uint8_t *data, size_t size) { return blob_request(data, size, true); }

int savestate_request_anchor(void) {
  if (netplay_refuses()) return 0;
  if (!psx_hle_scheduler_enabled() || s_save_slot >= 0 || s_load_slot >= 0 || any_anchor_busy()) return 0;
  if (!save_request(0, true)) return 0;
  free_anchor_bytes();
  s_anchor_result = 0;
  s_anchor_requested = true;
  return 1;
}

int savestate_take_anchor(uint8_t **data, size_t *size) {
  const int r = s_anchor_result;
  s_anchor_result = 0;
  if (r == 1) {
    if (data) *data = s_anchor_bytes;
    else std::free(s_anchor_bytes);
    if (size) *size = s_anchor_size;
    s_anchor_bytes = nullptr;
    s_anchor_size = 0;
  }
  return r;
}

int savestate_pending(void) { return g_psx_savestate_pending ? 1 : 0; }
int savestate_take_load_completed(void) {
  const int r = s_load_completed;
  s_load_completed = false;
  return r;
}
int savestate_take_load_failed(void) {
  const int r = s_load_failed;
  s_load_failed = false;
  return r;
}
int savestate_take_save_failed(void) {
  const int r = s_save_failed;
  s_save_failed = false;
  return r;
}
uint32_t savestate_last_save_pc(void) { return s_last_save_pc; }

void savestate_get_status(SavestateStatus *out) {
  if (!out) return;
  out->generation = s_generation;
  out->pending = g_psx_savestate_pending;
  out->last_ok = s_last_ok;
  out->last_op = s_last_op;
  out->last_slot = uint32_t(s_last_slot);
}

int savestate_status_json(char *buffer, size_t capacity) {
  if (!buffer || capacity == 0) return 0;
  const int n = std::snprintf(buffer, capacity,
                              "\"generation\":%u,\"pending\":%u,\"last_ok\":%u,\"last_op\":\"%s\",\"last_slot\":%d,"
                              "\"polls\":%u,\"wait\":\"%s\"",
                              s_generation, g_psx_savestate_pending, s_last_ok, s_last_op ? "load" : "save",
                              s_last_slot, s_polls, g_psx_savestate_pending ? s_wait : "");
  return n > 0 && size_t(n) < capacity ? 1 : 0;
}

// --- Resume PC ---

uint32_t savestate_resolve_resume_pc(const CPUState *cpu, uint32_t hint) {
  const uint32_t candidates[] = {
      psx_irq_resume_context_snapshot_site() ? psx_irq_resume_context_snapshot_pc() : 0u,
      hint,
      cpu ? cpu->pc : 0u,
      psx_compiled_irq_resume_pc(),
      psx_last_irq_check_pc(),
      psx_netplay_rb_sticky_bb_pc(),
      cpu ? cpu->gpr[31] : 0u,
  };
  for (uint32_t pc : candidates)
    if (pc_acceptable(pc)) return pc;
  return 0;
}

int savestate_resume_pc_ok(uint32_t pc) { return pc_acceptable(pc) ? 1 : 0; }

uint32_t savestate_snapshot_pc(const CPUState *cpu, uint32_t hint) {
  const uint32_t pc = savestate_resolve_resume_pc(cpu, hint);
  if (pc == 0 || !psx_irq_resume_context_snapshot_safe_at(pc)) return 0;
  if (hint == 0 && (pc & 0x1FFFFFFFu) != (cpu->pc & 0x1FFFFFFFu)) return 0;
  return pc;
}

// --- The poll ---

void savestate_poll(CPUState *cpu, uint32_t hint) {
  if (!cpu || (s_save_slot < 0 && s_load_slot < 0)) return;
  ++s_polls;
  if (psx_svc_mod_function_entry_active()) {
    s_wait = "mod_callback";
    return;
  }
  if (g_psx_guest_time_frozen) {
    s_wait = "host_continuation";
    return;
  }
  if (!psx_mod_snapshot_ready()) {
    s_wait = "mod_snapshot";
    return;
  }
  s_wait = "resume_pc";
  if (s_save_slot >= 0) {
    const uint32_t pc = savestate_snapshot_pc(cpu, hint);
    if (pc) {
      if (s_anchor_requested) save_anchor_now(cpu, pc);
      else save_slot_now(cpu, pc, hint);
      update_pending();
    } else {
      const int slot = s_save_slot;
      if (s_deferred_slot != slot) {
        s_deferred_slot = slot;
        s_defer_start = s_clock();
        defer_line("deferring", slot, cpu, hint);
      }
      if (s_clock() - s_defer_start < kDeferMs) return;
      defer_line("SAVE FAILED", slot, cpu, hint);
      s_save_slot = -1;
      s_deferred_slot = -1;
      s_save_failed = true;
      finish_status(false, 0, slot);
      update_pending();
      if (s_anchor_requested) {
        s_anchor_requested = false;
        s_anchor_result = -1;
      } else {
        psx_frontend_on_savestate_notify(0, slot, 0);
      }
    }
  }
  if (s_load_slot >= 0) {
    const uint32_t pc = savestate_resolve_resume_pc(cpu, hint);
    if (!psx_irq_resume_context_snapshot_safe_at(pc)) return;
    load_now(cpu);
  }
}

}  // extern "C"

namespace KelvantorV4::savestate_test {
void set_clock(uint64_t (*now_ms)()) { s_clock = now_ms ? now_ms : default_clock; }
void set_pc_filter(bool (*accept)(uint32_t pc)) { s_pc_filter = accept; }
void reset() {
  cancel_all_pending();
  s_configured = false;
  s_bios = s_entry = s_wordsum = 0;
  s_root.clear();
  s_token.clear();
  s_dir.clear();
  s_disc = 0;
  s_roster_count = 0;
  s_content_token.clear();
  s_content_valid = true;
  s_title_blocked = false;
  s_save_failed = s_load_failed = s_load_completed = false;
  s_anchor_result = 0;
  s_generation = s_last_ok = s_last_op = s_polls = 0;
  s_last_slot = 0;
  s_wait = "";
}
void reset_load_trace_switch() { s_trace_on = -1; }
}  // namespace KelvantorV4::savestate_test
