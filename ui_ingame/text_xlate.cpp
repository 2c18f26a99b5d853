// In-game text translation: the unit's state, loading, the dispatch hook,
// the fixed-address RAM patches, the VRAM patches and the diagnostics text.
#include "ui_ingame/text_xlate.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "config/toml_read.h"
#include "core/cpu_state.h"
#include "core/dirty_ram.h"
#include "core/env.h"
#include "core/frame_counter.h"
#include "core/kernel_bless.h"
#include "core/memory.h"
#include "gpu/gr_backend.h"
#include "ui_ingame/text_xlate_tables.h"

namespace text_xlate {

namespace fs = std::filesystem;

namespace {

// One captured source string.
struct CapRec {
  uint8_t bytes[96] = {};
  uint8_t stored = 0;
  uint16_t len = 0;
  uint32_t addr = 0;
  uint32_t pc = 0;
  uint32_t ra = 0;
  uint32_t frame = 0;
  uint64_t count = 0;
  TermKind term = TermKind::nul;
  bool xl = false;
};

constexpr size_t kInventoryMax = 60000;
constexpr uint32_t kScanMax = 512;
constexpr uint32_t kOutMax = 512;
constexpr uint32_t kScratchArea = 0x210;  // distance between the areas of one call
constexpr uint32_t kScratchGuard = 516;   // span of a recent area that is left alone
constexpr uint32_t kPassPeriod = 512;

// Module state.
std::unordered_map<uint64_t, TableEntry> g_table;
std::unordered_map<uint64_t, CapRec> g_inv;
std::vector<GlyphLabel> g_glyph_labels;
std::vector<VramPatch> g_vram_patches;
std::vector<MsgInplace> g_msg_inplace;
std::vector<NulSep> g_msg_seps;
std::string g_lang = "en";
fs::path g_dir;
std::mutex g_mtx;
std::atomic<bool> g_capture_on{false};
std::atomic<bool> g_apply_armed{false};
std::atomic<uint64_t> g_calls{0};
std::atomic<uint64_t> g_hits{0};
std::atomic<int32_t> g_glyph_pending{0};
std::atomic<int32_t> g_msg_inplace_pending{0};
std::atomic<int32_t> g_msg_sep_pending{0};
std::atomic<int32_t> g_vram_patch_n{0};
uint32_t g_scratch_ring[32] = {};
std::atomic<int32_t> g_scratch_pos{0};

// ---- Guest RAM ----------------------------------------------------------

// Where host writes into guest RAM are made known; tests put recorders here.
RamNotes g_notes{psx_kernel_bless_note_range, dirty_ram_text_bless};

inline bool in_window(uint32_t a) { return (a & 0x1F800000u) == 0; }

inline bool ram_offset(uint32_t a, uint32_t &off) {
  const uint32_t p = a & 0x1FFFFFFFu;
  if (p > 0x7FFFFFu) return false;
  off = p & g_psx_ram_mask;
  return true;
}

inline uint8_t ram_read(const uint8_t *ram, uint32_t a) {
  uint32_t off;
  return ram_offset(a, off) ? ram[off] : 0;
}

inline void ram_write(uint8_t *ram, uint32_t a, uint8_t v) {
  uint32_t off;
  if (!ram_offset(a, off)) return;
  ram[off] = v;
  g_notes.note_range(off, 1);
}

// Writes `n` bytes at guest address `a` by the same rule. A run that lies in
// one piece of the buffer is copied and noted as one range, which has the
// effect of noting each byte; near the end of RAM or across a mirror it goes
// byte by byte.
void ram_write_run(uint8_t *ram, uint32_t a, const uint8_t *bytes, uint32_t n) {
  uint32_t off;
  if (n != 0 && ram_offset(a, off) && uint64_t(a & 0x1FFFFFFFu) + n <= 0x800000u &&
      uint64_t(off) + n <= uint64_t(g_psx_ram_mask) + 1u) {
    std::memcpy(ram + off, bytes, n);
    g_notes.note_range(off, n);
    return;
  }
  for (uint32_t i = 0; i < n; ++i) ram_write(ram, a + i, bytes[i]);
}

// Hands a patch written at `a` to the guard of the compiled code's text
// image. The pointer covers the RAM buffer only, never past its end.
void bless_text(uint8_t *ram, uint32_t a, uint32_t len) {
  const uint32_t p = a & 0x1FFFFFFFu;
  if (p > 0x7FFFFFu || len == 0) return;
  const uint32_t off = p & g_psx_ram_mask;
  const uint32_t limit = 0x800000u - off;
  g_notes.text_bless(p, ram + off, std::min(len, limit));
}

// ---- Shift-JIS classes --------------------------------------------------

inline bool is_lead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
inline bool is_trail(uint8_t b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }
inline bool is_kana(uint8_t b) { return b >= 0xA1 && b <= 0xDF; }
inline bool is_printable(uint8_t b) { return b >= 0x20 && b <= 0x7E; }

// ---- Text encoder -------------------------------------------------------

bool allow_nul() {
  static const bool v = env_flag_starts_with_one("PSX_XLATE_ALLOW_NUL");
  return v;
}

bool little_endian_codes() {
  static const bool v = env_flag_starts_with_one("PSX_XLATE_LE");
  return v;
}

// The next code point of `s` at `i` (advanced past it).
uint32_t next_code_point(const std::string &s, size_t &i) {
  const size_t n = s.size();
  const uint8_t b0 = static_cast<uint8_t>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  if (b0 >= 0xC0 && b0 <= 0xDF && i + 1 < n) {
    const uint32_t cp = (b0 & 0x1Fu) * 64 + (static_cast<uint8_t>(s[i + 1]) & 0x3Fu);
    i += 2;
    return cp;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF && i + 2 < n) {
    const uint32_t cp =
        (b0 & 0x0Fu) * 4096 + (static_cast<uint8_t>(s[i + 1]) & 0x3Fu) * 64 + (static_cast<uint8_t>(s[i + 2]) & 0x3Fu);
    i += 3;
    return cp;
  }
  ++i;
  return 0x20;
}

// Full-width forms to ASCII, the ideographic space to a space, and
// everything outside ASCII to a space.
uint32_t fold(uint32_t cp) {
  if (cp >= 0xFF01 && cp <= 0xFF5E) cp -= 0xFEE0;
  else if (cp == 0x3000) cp = 0x20;
  return cp >= 127 ? 0x20 : cp;
}

}  // namespace

namespace {

constexpr uint16_t fw_code(unsigned code) {
  if (code >= '0' && code <= '9') return static_cast<uint16_t>(0x824F + (code - '0'));
  if (code >= 'A' && code <= 'Z') return static_cast<uint16_t>(0x8260 + (code - 'A'));
  if (code >= 'a' && code <= 'z') return static_cast<uint16_t>(0x8281 + (code - 'a'));
  switch (code) {
    case '!': return 0x8149;
    case '"': return 0x8168;
    case '$': return 0x8190;
    case '%': return 0x8193;
    case '&': return 0x8195;
    case '\'': return 0x8166;
    case '(': return 0x8169;
    case ')': return 0x816A;
    case '*': return 0x8196;
    case '+': return 0x817B;
    case ',': return 0x8143;
    case '-': return 0x817C;
    case '.': return 0x8144;
    case '/': return 0x815E;
    case ':': return 0x8146;
    case ';': return 0x8147;
    case '<': return 0x8183;
    case '=': return 0x8181;
    case '>': return 0x8184;
    case '?': return 0x8148;
    case '@': return 0x8197;
    case '[': return 0x816D;
    case ']': return 0x816E;
    case '_': return 0x8151;
    default: return 0x8140;
  }
}

struct FwTable {
  uint16_t code[128];
  constexpr FwTable() : code() {
    for (unsigned c = 0; c < 128; ++c) code[c] = fw_code(c);
  }
};
constexpr FwTable kFw;

}  // namespace

uint16_t fw_sjis_for_ascii(unsigned code) { return code < 128 ? kFw.code[code] : 0x8140; }

bool sj_clean_text(const uint8_t *bytes, uint32_t len) {
  uint32_t i = 0;
  while (i < len) {
    if (is_lead(bytes[i]) && i + 1 < len && is_trail(bytes[i + 1])) {
      i += 2;
      continue;
    }
    const uint8_t b = bytes[i];
    if (b < 0x20 && b != 0x0A && b != 0x10) return false;
    ++i;
  }
  return true;
}

// The bytes of a substitution: full-width codes (high byte first unless
// PSX_XLATE_LE starts with '1'); CR, FF and LF stay single bytes.
void sj_transcode(const std::string &text, std::vector<uint8_t> &out) {
  out.clear();
  const bool le = little_endian_codes();
  for (size_t i = 0; i < text.size();) {
    const uint32_t cp = fold(next_code_point(text, i));
    if (cp == 13 || cp == 12 || cp == 10) {
      out.push_back(static_cast<uint8_t>(cp));
      continue;
    }
    const uint16_t code = fw_sjis_for_ascii(cp);
    const uint8_t hi = static_cast<uint8_t>(code >> 8), lo = static_cast<uint8_t>(code);
    out.push_back(le ? lo : hi);
    out.push_back(le ? hi : lo);
  }
}

namespace {

void push_low_first(std::vector<uint8_t> &out, uint16_t code) {
  out.push_back(static_cast<uint8_t>(code));
  out.push_back(static_cast<uint8_t>(code >> 8));
}

// ---- Loading ------------------------------------------------------------

void refresh_xl_locked() {
  for (auto &[key, rec] : g_inv) rec.xl = g_table.count(key) != 0;
}

void clear_tables_locked() {
  g_table.clear();
  g_glyph_labels.clear();
  g_glyph_pending.store(0);
  g_vram_patches.clear();
  g_vram_patch_n.store(0);
  g_msg_inplace.clear();
  g_msg_inplace_pending.store(0);
  g_msg_seps.clear();
  g_msg_sep_pending.store(0);
  for (auto &[key, rec] : g_inv) rec.xl = false;
}

// Rebuilds every table from the translation files. A rejected file leaves
// every table empty with apply off, prints one line and gives its text.
bool load_tables_locked(std::string *error) {
  clear_tables_locked();
  std::error_code ec;
  // Only a folder that is not there means "no translation"; one that cannot
  // even be looked at (a link loop) is refused by name below.
  if (g_dir.empty() || (!fs::exists(g_dir, ec) && !ec)) {
    g_apply_armed.store(false);
    return true;
  }
  Tables fresh;
  try {
    load_folder(g_dir, g_lang, fresh);
  } catch (const std::exception &e) {
    g_apply_armed.store(false);
    std::fprintf(stderr, "[xlate] %s; translation off\n", e.what());
    if (error) *error = e.what();
    return false;
  }
  g_table = std::move(fresh.table);
  g_glyph_labels = std::move(fresh.glyph_labels);
  g_vram_patches = std::move(fresh.vram_patches);
  g_msg_inplace = std::move(fresh.msg_inplace);
  g_msg_seps = std::move(fresh.msg_seps);
  g_glyph_pending.store(static_cast<int32_t>(g_glyph_labels.size()));
  g_vram_patch_n.store(static_cast<int32_t>(g_vram_patches.size()));
  g_msg_inplace_pending.store(static_cast<int32_t>(g_msg_inplace.size()));
  g_msg_sep_pending.store(static_cast<int32_t>(g_msg_seps.size()));
  const bool any = !g_table.empty() || !g_glyph_labels.empty() || !g_vram_patches.empty() || !g_msg_inplace.empty() ||
                   !g_msg_seps.empty();
  g_apply_armed.store(!identity_language(g_lang) && any);
  refresh_xl_locked();
  std::fprintf(stderr,
               "[xlate] loaded %zu entries + %zu glyph-labels + %zu vram-patches + %zu msg-inplace from %zu file(s) "
               "in %s (lang=%s apply=%s)\n",
               fresh.entries_counted, g_glyph_labels.size(), g_vram_patches.size(), g_msg_inplace.size(), fresh.files,
               g_dir.string().c_str(), g_lang.c_str(), g_apply_armed.load() ? "on" : "off");
  return true;
}

// ---- Fixed-address passes -----------------------------------------------

bool matches(const uint8_t *ram, uint32_t addr, const std::vector<uint8_t> &src) {
  for (size_t i = 0; i < src.size(); ++i)
    if (ram_read(ram, addr + static_cast<uint32_t>(i)) != src[i]) return false;
  return true;
}

void glyph_labels_patch_locked(uint8_t *ram) {
  int32_t pending = 0;
  for (GlyphLabel &l : g_glyph_labels) {
    if (l.patched || l.text.empty() || l.width == 0) continue;
    // The span is checked without 32-bit wrap: a width near 4 GiB would
    // otherwise end back inside RAM and be filled byte by byte.
    if (!in_window(l.addr) || uint64_t(l.addr & 0x1FFFFFFFu) + l.width > 0x800000u || !matches(ram, l.addr, l.src)) {
      ++pending;
      continue;
    }
    const uint32_t even = l.width & ~1u;
    std::vector<uint8_t> out;
    for (size_t i = 0; i < l.text.size();) {
      const uint32_t cp = fold(next_code_point(l.text, i));
      if (out.size() + 2 > even) break;
      push_low_first(out, fw_sjis_for_ascii(cp));
    }
    while (out.size() + 2 <= even) push_low_first(out, 0x8140);
    if (out.empty() || out.size() > l.width) {
      ++pending;
      continue;
    }
    ram_write_run(ram, l.addr, out.data(), static_cast<uint32_t>(out.size()));
    bless_text(ram, l.addr, static_cast<uint32_t>(out.size()));
    l.patched = true;
  }
  g_glyph_pending.store(pending);
}

void msg_inplace_patch_locked(uint8_t *ram) {
  int32_t pending = 0;
  for (MsgInplace &m : g_msg_inplace) {
    if (m.patched || m.text.empty() || m.src.empty()) continue;
    const uint32_t n = static_cast<uint32_t>(m.src.size());
    if (!in_window(m.ram_addr) || !in_window(m.ram_addr + n - 1) || !matches(ram, m.ram_addr, m.src)) {
      ++pending;
      continue;
    }
    std::vector<uint8_t> out;
    for (size_t i = 0; i < m.text.size();) {
      const uint32_t cp = fold(next_code_point(m.text, i));
      if (cp == 13) out.insert(out.end(), {0x10, 0xFC});
      else if (cp == 12) out.insert(out.end(), {0x30, 0xFC});
      else if (cp == 10) out.insert(out.end(), {0xFE, 0xFF});
      else push_low_first(out, fw_sjis_for_ascii(cp));
    }
    while (out.size() > n) out.resize(out.size() >= 2 ? out.size() - 2 : 0);
    if (out.empty()) {
      m.patched = true;
      continue;
    }
    if (m.term != TermKind::none)
      while (out.size() + 2 <= n) push_low_first(out, 0x8140);
    const uint32_t len = static_cast<uint32_t>(out.size());
    ram_write_run(ram, m.ram_addr, out.data(), len);
    const uint32_t end = m.ram_addr + len;
    if (m.term == TermKind::nul && in_window(end)) {
      ram_write(ram, end, 0x00);
    } else if (m.term == TermKind::ffff && in_window(end + 1)) {
      static const uint8_t kFF[2] = {0xFF, 0xFF};
      ram_write_run(ram, end, kFF, 2);
    }
    bless_text(ram, m.ram_addr, len + 2);
    m.patched = true;
  }
  g_msg_inplace_pending.store(pending, std::memory_order_release);
}

void msg_seps_patch_locked(uint8_t *ram) {
  int32_t pending = 0;
  for (NulSep &s : g_msg_seps) {
    if (s.done) continue;
    if (!in_window(s.addr) || !in_window(s.addr + 1) || ram_read(ram, s.addr) != 0x40 ||
        ram_read(ram, s.addr + 1) != 0x81) {
      ++pending;
      continue;
    }
    static const uint8_t kFF[2] = {0xFF, 0xFF};
    ram_write_run(ram, s.addr, kFF, 2);
    bless_text(ram, s.addr, 2);
    s.done = true;
  }
  g_msg_sep_pending.store(pending);
}

// ---- Dispatch hook ------------------------------------------------------

struct Scanned {
  uint8_t buf[kScanMax];
  uint32_t n = 0;
  TermKind term = TermKind::nul;
  uint64_t key = 0;  // the source key of buf[0, n), made while scanning
};

// The candidate test after the window and first-byte checks: false when the
// string does not end within 511 bytes or is too short.
bool scan_candidate(const uint8_t *ram, uint32_t e, Scanned &s) {
  // The bytes at e, e + 1, ... by the guest RAM rule: one copy when they lie
  // in one run of the buffer, byte by byte near the end of RAM or a mirror.
  constexpr uint32_t kWin = kScanMax + 2;
  uint8_t win[kWin];
  uint32_t lim = kWin;  // first position where the scan leaves RAM
  uint32_t off;
  if (ram_offset(e, off) && (e & 0xFFFFFFu) + kWin <= 0x800000u && off + kWin <= g_psx_ram_mask + 1u) {
    std::memcpy(win, ram + off, kWin);
  } else {
    for (uint32_t i = 0; i < kWin; ++i) {
      win[i] = ram_read(ram, e + i);
      if (lim == kWin && ((e + i) & 0xFFFFFFu) > 0x7FFFFFu) lim = i;
    }
  }
  uint32_t i = 0, k = 0, j = 0;
  uint64_t h = kKeyBasis;
  s.term = TermKind::nul;
  for (;;) {
    if (i >= lim) break;
    const uint8_t b = win[i];
    if (b == 0) break;
    const uint8_t next = i + 1 < kWin ? win[i + 1] : 0;
    if (b == 0xFF && next == 0xFF) {
      s.term = TermKind::ffff;
      break;
    }
    if (is_lead(b) && is_trail(next)) {
      if (i + 1 >= kScanMax - 1) return false;
      s.buf[i] = b;
      s.buf[i + 1] = next;
      h = ((h ^ b) * kKeyPrime ^ next) * kKeyPrime;
      i += 2;
      ++k;
      ++j;
      continue;
    }
    if (i >= kScanMax - 1) return false;
    s.buf[i++] = b;
    h = (h ^ b) * kKeyPrime;
    if (is_printable(b) || is_kana(b)) ++j;
  }
  s.n = i;
  s.key = h;
  return k >= 2 || j >= 3;
}

bool in_recent_scratch(uint32_t e) {
  for (uint32_t r : g_scratch_ring)
    if (r != 0 && e >= r && e - r < kScratchGuard) return true;
  return false;
}

// Whole strings that look Japanese.
bool capture_wanted(const uint8_t *ram, uint32_t e, const Scanned &s) {
  const uint32_t before = e - 1;
  if (in_window(before)) {
    const uint8_t b = ram_read(ram, before);
    if (b == 0xFF) {
      if (ram_read(ram, e - 2) != 0xFF) return false;
    } else if (b != 0) {
      return false;
    }
  }
  if (s.n < 4) return false;
  uint32_t d = 0, c = 0, kana = 0;
  for (uint32_t i = 0; i + 1 < s.n;) {
    const uint8_t lead = s.buf[i], trail = s.buf[i + 1];
    if (is_lead(lead) && is_trail(trail)) {
      ++d;
      if ((lead >= 0x81 && lead <= 0x83) || (lead >= 0x88 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xEA)) ++c;
      if (lead == 0x83 || (lead == 0x82 && trail >= 0x4F)) ++kana;
      i += 2;
    } else {
      ++i;
    }
  }
  return kana >= 2 && d >= 1 && 5 * c >= 4 * d && 4 * c >= s.n;
}

void capture(const uint8_t *ram, uint32_t e, const Scanned &s, uint64_t key, const CPUState &cpu, uint32_t func_addr) {
  if (!capture_wanted(ram, e, s)) return;
  std::lock_guard<std::mutex> lock(g_mtx);
  auto it = g_inv.find(key);
  if (it != g_inv.end()) {
    ++it->second.count;
    it->second.addr = e;
    it->second.pc = func_addr;
    it->second.ra = cpu.gpr[31];
    return;
  }
  if (g_inv.size() >= kInventoryMax) return;
  CapRec r;
  r.stored = static_cast<uint8_t>(std::min<uint32_t>(s.n, sizeof r.bytes));
  std::memcpy(r.bytes, s.buf, r.stored);
  r.len = static_cast<uint16_t>(s.n);
  r.addr = e;
  r.pc = func_addr;
  r.ra = cpu.gpr[31];
  r.frame = static_cast<uint32_t>(s_frame_count);
  r.count = 1;
  r.term = s.term;
  r.xl = g_table.count(key) != 0;
  g_inv.emplace(key, r);
}

// Writes the translation of a candidate below the stack and points the
// register at it. `area` counts the areas this call has written.
void substitute(uint8_t *ram, CPUState &cpu, int reg, const Scanned &s, uint64_t key, uint32_t scratch,
                uint32_t &area) {
  // Buffers kept between calls: the hook runs on the emulation thread only
  // and allocates nothing once they have grown.
  thread_local std::string text;
  TermKind term;
  {
    std::lock_guard<std::mutex> lock(g_mtx);
    auto it = g_table.find(key);
    if (it == g_table.end()) return;
    text.assign(it->second.text);
    term = it->second.term;
  }
  if (s.term != TermKind::ffff && !allow_nul() && !sj_clean_text(s.buf, s.n)) return;
  const TermKind in_force = (term == TermKind::none || term == TermKind::ffff) ? term : s.term;
  // The encoder and the game's control codes in one pass into a fixed
  // buffer; an output over 512 bytes is dropped as soon as it is one.
  uint8_t out[kOutMax + 4];
  uint32_t len = 0;
  const bool le = little_endian_codes();
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const uint8_t first = static_cast<uint8_t>(text[i]);
    uint32_t cp;
    if (first < 0x7F) {  // ASCII other than DEL folds to itself
      cp = first;
      ++i;
    } else {
      cp = fold(next_code_point(text, i));
    }
    uint8_t b0, b1;
    if (cp == 10) {
      if (in_force != TermKind::ffff) continue;
      b0 = 0xFE, b1 = 0xFF;
    } else if (cp == 13) {
      b0 = 0x10, b1 = 0xFC;
    } else if (cp == 12) {
      b0 = 0x30, b1 = 0xFC;
    } else {
      const uint16_t code = fw_sjis_for_ascii(cp);
      b0 = static_cast<uint8_t>(le ? code : code >> 8);
      b1 = static_cast<uint8_t>(le ? code >> 8 : code);
    }
    if (len + 2 > kOutMax) return;
    out[len++] = b0;
    out[len++] = b1;
  }
  // Each further substitution of one call gets its own area below the first.
  const uint32_t S = scratch - area * kScratchArea;
  if (len == 0 || !in_window(S) || cpu.gpr[29] < 0x80001000u || len > kOutMax || ((S + len + 2) & 0x01800000u) != 0)
    return;
  // The terminator goes in the same run as the text.
  uint32_t total = len;
  if (in_force == TermKind::ffff) out[total++] = 0xFF, out[total++] = 0xFF;
  else out[total++] = 0x00;
  ram_write_run(ram, S, out, total);
  const int32_t slot = g_scratch_pos.fetch_add(1) & 31;
  g_scratch_ring[slot] = S;
  cpu.gpr[reg] = S;
  g_hits.fetch_add(1);
  ++area;
}

// ---- VRAM patches -------------------------------------------------------

int vram_patches_apply_locked(int ux, int uy, int uw, int uh, bool force) {
  int written = 0;
  for (VramPatch &p : g_vram_patches) {
    if (!force &&
        (p.x < ux || p.y < uy || int64_t(p.x) + p.w > int64_t(ux) + uw || int64_t(p.y) + p.h > int64_t(uy) + uh))
      continue;
    bool same = true;
    for (int r = 0; r < p.h && same; ++r)
      for (int c = 0; c < p.w; ++c)
        if (gr_vram_read(p.x + c, p.y + r) != p.src[size_t(r) * size_t(p.w) + size_t(c)]) {
          same = false;
          break;
        }
    if (!same) continue;
    for (int r = 0; r < p.h; ++r)
      for (int c = 0; c < p.w; ++c) gr_vram_write(p.x + c, p.y + r, p.dst[size_t(r) * size_t(p.w) + size_t(c)]);
    ++p.applied;
    ++written;
  }
  return written;
}

// ---- Diagnostics text ---------------------------------------------------

void json_string(std::string &out, std::string_view s) {
  const bool utf8 = KelvantorV4::config_read::utf8_valid(s);
  char esc[8];
  out += '"';
  for (char ch : s) {
    const uint8_t b = static_cast<uint8_t>(ch);
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (b < 0x20 || (b >= 0x80 && !utf8)) {
      std::snprintf(esc, sizeof esc, "\\u%04x", b);
      out += esc;
    } else {
      out += ch;
    }
  }
  out += '"';
}

// The text written into the caller's buffer: never more than cap - 1
// characters; a record goes in whole or not at all, and room for the
// closing characters is always kept.
class JsonOut {
 public:
  JsonOut(char *out, int cap) : out_(out), cap_(static_cast<size_t>(cap)) {}
  size_t remaining() const { return cap_ - pos_; }
  bool fits(size_t n) const { return pos_ + n <= cap_ - 1; }
  bool put(std::string_view s) {
    if (!fits(s.size())) return false;
    std::memcpy(out_ + pos_, s.data(), s.size());
    pos_ += s.size();
    return true;
  }
  int finish() {
    out_[pos_] = '\0';
    return static_cast<int>(pos_);
  }

 private:
  char *out_;
  size_t cap_;
  size_t pos_ = 0;
};

// An object written whole, else "{}".
void put_object(JsonOut &j, const std::string &object) {
  if (!j.put(object)) j.put("{}");
}

// "<open>" record,record,... "<close>": a record is begun only while
// `threshold` characters remain and when it fits with the closing text.
class RecordList {
 public:
  RecordList(JsonOut &j, const std::string &open, std::string close, size_t threshold)
      : j_(j), close_(std::move(close)), threshold_(threshold) {
    open_ = j_.fits(open.size() + close_.size()) && j_.put(open);
  }
  bool add(const std::string &record) {
    if (!open_ || full_) return false;
    const size_t sep = first_ ? 0 : 1;
    if (j_.remaining() < threshold_ || !j_.fits(sep + record.size() + close_.size())) {
      full_ = true;
      return false;
    }
    if (!first_) j_.put(",");
    j_.put(record);
    first_ = false;
    return true;
  }
  void close() {
    if (open_) j_.put(close_);
  }

 private:
  JsonOut &j_;
  std::string close_;
  size_t threshold_;
  bool open_ = false, first_ = true, full_ = false;
};

std::string fmt(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *format, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, format);
  const int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  return std::string(buf, n < 0 ? 0 : std::min<size_t>(size_t(n), sizeof buf - 1));
}

void stats_locked(JsonOut &j) {
  size_t glyph_patched = 0, msg_patched = 0;
  for (const GlyphLabel &l : g_glyph_labels) glyph_patched += l.patched ? 1 : 0;
  for (const MsgInplace &m : g_msg_inplace) msg_patched += m.patched ? 1 : 0;
  uint64_t vram_applied = 0;
  for (const VramPatch &p : g_vram_patches) vram_applied += p.applied;
  std::string o = "{\"lang\":";
  json_string(o, g_lang);
  o += fmt(",\"apply\":%s,\"capture\":%s,\"table_entries\":%zu,\"distinct_captured\":%zu,\"calls\":%" PRIu64
           ",\"hits\":%" PRIu64
           ",\"glyph_labels\":%zu,\"glyph_patched\":%zu,\"glyph_pending\":%d,"
           "\"vram_patches\":%zu,\"vram_applied\":%" PRIu64
           ",\"msg_inplace\":%zu,\"msg_inplace_patched\":%zu,\"msg_inplace_pending\":%d}",
           g_apply_armed.load() ? "true" : "false", g_capture_on.load() ? "true" : "false", g_table.size(),
           g_inv.size(), g_calls.load(), g_hits.load(), g_glyph_labels.size(), glyph_patched, g_glyph_pending.load(),
           g_vram_patches.size(), vram_applied, g_msg_inplace.size(), msg_patched, g_msg_inplace_pending.load());
  put_object(j, o);
}

void reload_locked(JsonOut &j) {
  std::string error;
  if (load_tables_locked(&error)) {
    put_object(j, fmt("{\"reloaded\":true,\"entries\":%zu}", g_table.size()));
    return;
  }
  std::string o = "{\"reloaded\":false,\"error\":";
  json_string(o, error);
  o += "}";
  if (!j.put(o)) put_object(j, "{\"reloaded\":false}");
}

void vpatch_locked(JsonOut &j) {
  const int now = g_apply_armed.load() ? vram_patches_apply_locked(0, 0, 0, 0, true) : 0;
  RecordList list(j, fmt("{\"applied_now\":%d,\"patches\":[", now), "]}", 160);
  for (const VramPatch &p : g_vram_patches)
    if (!list.add(fmt("{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"applied\":%" PRIu64 "}", p.x, p.y, p.w, p.h, p.applied)))
      break;
  list.close();
}

void glyph_locked(JsonOut &j) {
  RecordList list(j, "[", "]", 256);
  for (const GlyphLabel &l : g_glyph_labels) {
    std::string o =
        fmt("{\"addr\":\"%08x\",\"width\":%u,\"patched\":%s,\"en\":", l.addr, l.width, l.patched ? "true" : "false");
    json_string(o, l.text);
    o += "}";
    if (!list.add(o)) break;
  }
  list.close();
}

void captures_locked(JsonOut &j, bool todo_only) {
  RecordList list(j, "[", "]", 512);
  for (const auto &[key, r] : g_inv) {
    if (todo_only && r.xl) continue;
    std::string o = fmt("{\"hash\":\"%016" PRIx64
                        "\",\"addr\":\"%08x\",\"pc\":\"%08x\",\"ra\":\"%08x\",\"len\":%u,\"count\":%" PRIu64
                        ",\"term\":\"%s\",\"xl\":%s,\"hex\":\"",
                        key, r.addr, r.pc, r.ra, unsigned(r.len), r.count, r.term == TermKind::ffff ? "ffff" : "nul",
                        r.xl ? "true" : "false");
    for (uint32_t i = 0; i < r.stored; ++i) o += fmt("%02x", r.bytes[i]);
    o += "\"}";
    if (!list.add(o)) break;
  }
  list.close();
}

bool init_locked(const char *base_dir, const char *language, std::string *error) {
  const char *env = std::getenv("PSX_LANG");
  if (env && *env) g_lang = env;
  else if (language && *language) g_lang = language;
  if (base_dir && *base_dir) g_dir = fs::path(base_dir) / "translations";
  if (const char *cap = std::getenv("PSX_XLATE_CAPTURE")) {
    if (cap[0] == '0') g_capture_on.store(false);
    else if (cap[0] == '1') g_capture_on.store(true);
  }
  return load_tables_locked(error);
}

}  // namespace

bool init_checked(const char *base_dir, const char *language, std::string *error) {
  std::lock_guard<std::mutex> lock(g_mtx);
  return init_locked(base_dir, language, error);
}

RamNotes set_ram_notes(const RamNotes &notes) {
  const RamNotes old = g_notes;
  g_notes = notes;
  return old;
}

void reset_for_tests() {
  std::lock_guard<std::mutex> lock(g_mtx);
  clear_tables_locked();
  g_inv.clear();
  g_lang = "en";
  g_dir.clear();
  g_capture_on.store(false);
  g_apply_armed.store(false);
  g_calls.store(0);
  g_hits.store(0);
  std::memset(g_scratch_ring, 0, sizeof g_scratch_ring);
  g_scratch_pos.store(0);
}

}  // namespace text_xlate

using namespace text_xlate;

extern "C" {

void text_xlate_init(const char *base_dir, const char *language) {
  try {
    init_checked(base_dir, language, nullptr);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "[xlate] %s; translation off\n", e.what());
  }
}

void text_xlate_set_language(const char *language) {
  const char *env = std::getenv("PSX_LANG");
  const std::string code = (env && *env) ? env : (language ? language : "");
  try {
    std::lock_guard<std::mutex> lock(g_mtx);
    if (code == g_lang) return;
    g_lang = code;
    load_tables_locked(nullptr);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "[xlate] %s; translation off\n", e.what());
  }
}

void text_xlate_on_dispatch(CPUState *cpu, uint32_t func_addr) {
  const bool capture_on = g_capture_on.load(std::memory_order_relaxed);
  const bool apply_on = g_apply_armed.load(std::memory_order_relaxed);
  if (!capture_on && !apply_on) return;
  uint8_t *ram = memory_get_ram_ptr();
  if (!ram || !cpu) return;
  const uint64_t n = g_calls.fetch_add(1);
  try {
    if (apply_on && n % kPassPeriod == 0) {
      if (g_glyph_pending.load() > 0) {
        std::lock_guard<std::mutex> lock(g_mtx);
        glyph_labels_patch_locked(ram);
      }
      if (g_msg_inplace_pending.load(std::memory_order_acquire) > 0) {
        std::lock_guard<std::mutex> lock(g_mtx);
        msg_inplace_patch_locked(ram);
      }
      if (g_msg_sep_pending.load() > 0) {
        std::lock_guard<std::mutex> lock(g_mtx);
        msg_seps_patch_locked(ram);
      }
    }
    const uint32_t scratch = (cpu->gpr[29] & 0xFFFFFFF8u) - 0x900u;
    uint32_t areas = 0;
    Scanned s;
    for (int reg = 4; reg <= 7; ++reg) {
      const uint32_t e = cpu->gpr[reg];
      if (!in_window(e)) continue;
      const uint8_t first = ram_read(ram, e);
      if (!is_printable(first) && !is_kana(first) && !is_lead(first)) continue;
      if (in_recent_scratch(e)) continue;
      if (!scan_candidate(ram, e, s)) continue;
      const uint64_t key = s.key;
      if (g_capture_on.load(std::memory_order_relaxed)) capture(ram, e, s, key, *cpu, func_addr);
      if (g_apply_armed.load(std::memory_order_relaxed)) substitute(ram, *cpu, reg, s, key, scratch, areas);
    }
  } catch (const std::exception &) {
    // Only allocation can fail here; the call is left as the game made it.
  }
}

void text_xlate_vram_upload(int ux, int uy, int uw, int uh) {
  if (g_vram_patch_n.load(std::memory_order_relaxed) < 1 || !g_apply_armed.load(std::memory_order_relaxed)) return;
  std::lock_guard<std::mutex> lock(g_mtx);
  vram_patches_apply_locked(ux, uy, uw, uh, false);
}

int text_xlate_debug_json(const char *sub, char *out, int cap) {
  if (!out || cap < 1) return 0;
  JsonOut j(out, cap);
  try {
    std::lock_guard<std::mutex> lock(g_mtx);
    const std::string_view which = sub ? sub : "stats";
    if (which == "stats") stats_locked(j);
    else if (which == "reload") reload_locked(j);
    else if (which == "vpatch") vpatch_locked(j);
    else if (which == "glyph") glyph_locked(j);
    else captures_locked(j, which == "todo");
  } catch (const std::exception &) {
    // Allocation failure: what was written so far stays, cut at a record.
  }
  return j.finish();
}

}  // extern "C"
