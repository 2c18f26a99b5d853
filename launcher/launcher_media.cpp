// The launcher's medium: the chosen file and its identification, the disc
// slots of a multi-disc title, the port's disc check and its notes, the
// START FROM rows and the sidecar files that remember choices between runs.
#include "launcher/launcher_media.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "config/user_settings.h"
#include "core/text.h"
#include "launcher/launcher_digests.h"
#include "launcher/launcher_util.h"

namespace {

constexpr const char *kPlaceholderSerial = "UNKN-00000";
constexpr const char *kWords[2] = {"disc", "cd"};

const char *base_name(const char *path) {
  const char *base = path;
  for (const char *p = path; *p; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  return base;
}

bool opens_for_reading(const char *path) { return lm_file_readable(path) != 0; }

bool verifies_media(const LauncherModel *m) { return m->system_profile && m->system_profile->verifies_media; }

bool eq_ci_len(const char *a, const char *b) { return std::strlen(a) == std::strlen(b) && lps_streq_ci(a, b); }

std::string lower_stem(const char *path) {
  std::string name = base_name(path);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot != 0) name.resize(dot);
  if (name.size() > 127) name.resize(127);
  name = text_to_lower(name);
  return name;
}

std::string slashes(const char *path) {
  std::string s = path;
  for (char &c : s)
    if (c == '\\') c = '/';
  return s;
}

std::string g_exe_dir;
std::mutex g_exe_dir_lock;

}  // namespace

extern "C" {

int lm_file_readable(const char *path) {
  if (empty_text(path)) return 0;
  struct stat st;
  if (::stat(path, &st) != 0 || S_ISDIR(st.st_mode)) return 0;
  std::FILE *f = std::fopen(path, "rb");
  if (!f) return 0;
  std::fclose(f);
  return 1;
}

// --- Chosen file ---

void lm_appendf(char *text, size_t size, const char *format, ...) {
  if (!text || size == 0 || !format) return;
  const size_t len = std::strlen(text);
  if (len + 1 >= size) return;
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text + len, size - len, format, ap);
  va_end(ap);
}

void lm_rom_requirement(const LauncherModel *m, char out[640]) {
  out[0] = '\0';
  if (!m) return;
  int written = 0;
  for (int i = 0; m->rom_candidates && i < m->rom_candidate_count; ++i) {
    const TarvicLauncherCRomCandidate &c = m->rom_candidates[i];
    if (!c.supported) continue;
    if (written) lm_appendf(out, 640, " or ");
    lm_appendf(out, 640, "%s", empty_text(c.name) ? "the supported ROM" : c.name);
    if (!empty_text(c.sha256)) lm_appendf(out, 640, " (SHA-256 %s)", c.sha256);
    else if (!empty_text(c.sha1)) lm_appendf(out, 640, " (SHA-1 %s)", c.sha1);
    else if (!empty_text(c.crc32)) lm_appendf(out, 640, " (CRC32 %s)", c.crc32);
    ++written;
  }
  if (written) return;
  if (m->rom_sha256 && m->rom_sha256_count > 0) {
    lm_appendf(out, 640, "the ROM it was built from (SHA-256 ");
    for (int b = 0; b < 32; ++b) lm_appendf(out, 640, "%02x", m->rom_sha256[b]);
    lm_appendf(out, 640, ")");
  } else if (m->rom_sha1 && m->rom_sha1_count > 0 && m->rom_sha1[0]) {
    lm_appendf(out, 640, "the ROM it was built from (SHA-1 %s)", m->rom_sha1[0]);
  } else if (m->has_rom_crc32) {
    lm_appendf(out, 640, "the ROM it was built from (CRC32 %08X)", m->rom_crc32);
  }
}

void lm_identify_rom(LauncherModel *m, const uint8_t *data, size_t size) {
  if (!m) return;
  const uint8_t *image = data;
  size_t image_size = size;
  if (size % 1024 == 512) {
    image += 512;
    image_size -= 512;
  } else if (size > 16 && data[0] == 'N' && data[1] == 'E' && data[2] == 'S' && data[3] == 0x1A) {
    image += 16;
    image_size -= 16;
  }
  const uint32_t crc = tarvicui_crc32_compute(image, image_size);
  uint8_t sha256[32], sha1[20];
  tarvicui_sha256_compute(image, image_size, sha256);
  tarvicui_sha1_compute(image, image_size, sha1);
  std::snprintf(m->file_crc32, sizeof m->file_crc32, "%08X", crc);
  for (int b = 0; b < 32; ++b) std::snprintf(m->file_sha256 + 2 * b, 3, "%02x", sha256[b]);
  tarvicui_sha1_hex(sha1, m->file_sha1);

  m->crc_matched = m->has_rom_crc32 && crc == m->rom_crc32;
  m->sha256_matched = 0;
  for (uint64_t i = 0; m->rom_sha256 && i < m->rom_sha256_count; ++i)
    if (std::memcmp(m->rom_sha256 + 32 * i, sha256, 32) == 0) m->sha256_matched = 1;
  m->sha1_matched = 0;
  for (uint64_t i = 0; m->rom_sha1 && i < m->rom_sha1_count; ++i)
    if (!empty_text(m->rom_sha1[i]) && lps_streq_ci(m->rom_sha1[i], m->file_sha1)) m->sha1_matched = 1;

  const TarvicLauncherCRomCandidate *chosen = nullptr;
  for (int i = 0; m->rom_candidates && i < m->rom_candidate_count; ++i) {
    const TarvicLauncherCRomCandidate &c = m->rom_candidates[i];
    int given = 0;
    bool all = true;
    const struct {
      const char *want, *have;
    } pairs[3] = {{c.sha256, m->file_sha256}, {c.sha1, m->file_sha1}, {c.crc32, m->file_crc32}};
    for (const auto &p : pairs) {
      if (empty_text(p.want)) continue;
      ++given;
      if (!eq_ci_len(p.want, p.have)) all = false;
    }
    if (!given || !all) continue;
    if (!chosen || (c.supported && !chosen->supported)) chosen = &c;
  }
  if (chosen && chosen->name) copy_str(m->identified_as, sizeof m->identified_as, chosen->name);

  const bool gives = m->has_rom_crc32 || m->rom_sha256_count > 0 || m->rom_sha1_count > 0;
  bool any_supported = false;
  for (int i = 0; m->rom_candidates && i < m->rom_candidate_count; ++i)
    if (m->rom_candidates[i].supported) any_supported = true;
  const bool all_matched = (!m->has_rom_crc32 || m->crc_matched) && (m->rom_sha256_count == 0 || m->sha256_matched) &&
                           (m->rom_sha1_count == 0 || m->sha1_matched);
  const char *archive = nullptr;
  if (size >= 4 && data[0] == 0x50 && data[1] == 0x4B &&
      ((data[2] == 3 && data[3] == 4) || (data[2] == 5 && data[3] == 6) || (data[2] == 7 && data[3] == 8)))
    archive = "ZIP";
  else if (size >= 6 && std::memcmp(data, "\x37\x7A\xBC\xAF\x27\x1C", 6) == 0) archive = "7-Zip";
  else if (size >= 6 && std::memcmp(data, "\x52\x61\x72\x21\x1A\x07", 6) == 0) archive = "RAR";
  else if (size >= 2 && data[0] == 0x1F && data[1] == 0x8B) archive = "gzip";

  const char *title = empty_text(m->title) ? "This game" : m->title;
  char req[640];
  lm_rom_requirement(m, req);
  if (gives && all_matched) {
    m->rom_verdict = 1;
  } else if (!chosen && archive) {
    m->rom_verdict = 5;
    std::snprintf(m->rom_message, sizeof m->rom_message,
                  "This is a %s archive, not a %s. Extract it first, then select the %s file that was inside.", archive,
                  noun(m), noun(m));
  } else if (chosen && chosen->supported) {
    m->rom_verdict = 1;
  } else if (!gives && !any_supported) {
    m->rom_verdict = 2;
  } else if (!chosen) {
    m->rom_verdict = 4;
    char described[256] = {};
    if (m->describe_dump &&
        m->describe_dump(m->describe_dump_ctx, image, image_size, described, sizeof described) != 0 && described[0]) {
      described[255] = '\0';
      std::snprintf(m->rom_message, sizeof m->rom_message, "This file matches no known dump. %s %s needs %s.",
                    described, title, req);
    } else {
      std::snprintf(m->rom_message, sizeof m->rom_message,
                    "This file matches no known dump: it may be another revision or region, a hack, a "
                    "translation or a bad dump. %s needs %s.",
                    title, req);
    }
  } else {
    m->rom_verdict = 3;
    std::snprintf(m->rom_message, sizeof m->rom_message, "This is %s. %s needs %s.",
                  empty_text(chosen->name) ? noun(m) : chosen->name, title, req);
    if (!empty_text(chosen->note)) lm_appendf(m->rom_message, sizeof m->rom_message, " %s", chosen->note);
  }
  if ((m->rom_verdict == 3 || m->rom_verdict == 4) && !empty_text(m->identify_hint))
    lm_appendf(m->rom_message, sizeof m->rom_message, " %s", m->identify_hint);
}

void launcher_model_set_rom(LauncherModel *m, const char *path) {
  if (!m) return;
  if (m->disc_selection_locked && (!path || std::strcmp(path, m->rom_path) != 0)) return;
  // A path that does not fit is refused whole: a cut one would name another file.
  if (path && std::strlen(path) >= sizeof m->rom_path) {
    copy_str(m->rom_message, sizeof m->rom_message, kPathTooLong);
    return;
  }
  m->job_error[0] = '\0';
  m->last_disc_note[0] = '\0';
  m->disc_note_reveal = 0;
  const bool same_refused = m->setup_disc_refused && m->rom_present && path && std::strcmp(path, m->rom_path) == 0;
  m->rom_present = !empty_text(path);
  copy_str(m->rom_path, sizeof m->rom_path, m->rom_present ? path : "");
  m->file_sha1[0] = '\0';
  m->rom_patch_output_path[0] = '\0';
  m->rom_patch_output_sha1[0] = '\0';
  copy_str(m->file_name, sizeof m->file_name, m->rom_present ? base_name(m->rom_path) : "(none)");
  if (m->rom_present && !m->file_name[0]) copy_str(m->file_name, sizeof m->file_name, "(none)");
  m->size_text[0] = '\0';
  m->crc_matched = m->sha256_matched = m->sha1_matched = 0;
  m->rom_verdict = 0;
  m->file_sha256[0] = m->file_crc32[0] = m->identified_as[0] = m->rom_message[0] = '\0';

  if (m->rom_present) {
    struct stat st;
    const bool is_dir = ::stat(m->rom_path, &st) == 0 && S_ISDIR(st.st_mode);
    std::FILE *f = is_dir ? nullptr : std::fopen(m->rom_path, "rb");
    bool opened = f != nullptr;
    long long size = 0;
    if (f && ::fstat(::fileno(f), &st) == 0) size = st.st_size;
    if (f && size > 0) {
      std::snprintf(m->size_text, sizeof m->size_text, "%.2f MB (%ld Mbit)", size / 1048576.0,
                    static_cast<long>(size / 131072));
      if (!verifies_media(m)) {
        std::vector<uint8_t> data;
        bool ok = true;
        try {
          data.resize(static_cast<size_t>(size));
        } catch (...) {
          ok = false;
        }
        if (ok && std::fread(data.data(), 1, data.size(), f) == data.size())
          lm_identify_rom(m, data.data(), data.size());
        else {
          m->rom_verdict = 6;
          copy_str(m->rom_message, sizeof m->rom_message, "This file could not be read.");
        }
      }
    }
    if (f) std::fclose(f);
    if (!verifies_media(m) && m->rom_verdict == 0) {
      m->rom_verdict = 6;
      copy_str(m->rom_message, sizeof m->rom_message,
               !opened ? "This file could not be opened. It may have been moved or deleted." : "This file is empty.");
    }
  }
  if (!m->size_text[0]) copy_str(m->size_text, sizeof m->size_text, "--");
  lm_bind_disc_selection(m);
  run_verify(m);
  m->setup_disc_refused = same_refused && m->disc_check.verdict == 3;
  m->msu1_patch_pending = (m->offer_msu1 && !empty_text(m->msu1_patch_path) && m->rom_present && m->crc_matched)
                              ? !m->msu1_patch_applied
                              : 0;
  if (m->offer_bios && m->bios_check) launcher_model_refresh_bios_status(m);
}

const char *launcher_model_rom_path(const LauncherModel *m) { return m ? m->rom_path : ""; }

const char *launcher_model_effective_rom_path(const LauncherModel *m) {
  if (!m) return "";
  return m->rom_patch_output_path[0] ? m->rom_patch_output_path : m->rom_path;
}

int launcher_model_rom_verified(const LauncherModel *m) { return m && m->rom_present && m->rom_verdict == 1; }

int launcher_model_rom_has_fingerprint(const LauncherModel *m) {
  if (!m) return 0;
  if (m->has_rom_crc32 || m->rom_sha256_count > 0 || m->rom_sha1_count > 0) return 1;
  for (int i = 0; m->rom_candidates && i < m->rom_candidate_count; ++i)
    if (m->rom_candidates[i].supported) return 1;
  return 0;
}

int launcher_model_rom_headline(const LauncherModel *m, char *buffer, size_t size) {
  static const char *const kLines[6] = {"%s verified",       "%s not verified",   "Wrong %s",
                                        "%s not recognized", "Archive, not a %s", "%s unreadable"};
  if (!m) return 0;
  const char *fmt = m->rom_verdict >= 1 && m->rom_verdict <= 6 ? kLines[m->rom_verdict - 1]
                    : m->rom_present                           ? "%s not recognized"
                                                               : "No %s loaded";
  return std::snprintf(buffer, buffer ? size : 0, fmt, noun(m));
}

int launcher_model_rom_report(const LauncherModel *m, char *buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  buffer[0] = '\0';
  if (!m) return 0;
  char head[64];
  launcher_model_rom_headline(m, head, sizeof head);
  lm_appendf(buffer, size, "%s: %s\n", m->title ? m->title : "", head);
  lm_appendf(buffer, size, "File: %s\n", m->rom_present ? m->rom_path : "(none)");
  if (m->file_sha256[0]) {
    lm_appendf(buffer, size, "SHA-256: %s\n", m->file_sha256);
    lm_appendf(buffer, size, "SHA-1: %s\n", m->file_sha1);
    lm_appendf(buffer, size, "CRC32: %s\n", m->file_crc32);
  }
  if (m->identified_as[0]) lm_appendf(buffer, size, "Identified as: %s\n", m->identified_as);
  char req[640];
  lm_rom_requirement(m, req);
  if (req[0]) lm_appendf(buffer, size, "Required: %s\n", req);
  if (m->rom_message[0]) lm_appendf(buffer, size, "%s\n", m->rom_message);
  return static_cast<int>(std::strlen(buffer));
}

// --- Discs ---

int launcher_model_disc_count(const LauncherModel *m) { return m ? m->disc_count : 0; }

int launcher_model_disc_selected(const LauncherModel *m) {
  if (!m || m->disc_count <= 0) return -1;
  return m->disc_selected < 0 ? 0 : m->disc_selected >= m->disc_count ? m->disc_count - 1 : m->disc_selected;
}

int launcher_model_disc_number(const LauncherModel *m, int i) {
  if (!m || !m->discs || i < 0 || i >= m->disc_count) return 0;
  return m->discs[i].number > 0 ? m->discs[i].number : i + 1;
}

const char *launcher_model_disc_label(LauncherModel *m, int i) {
  if (!m || !m->discs || i < 0 || i >= m->disc_count) return "";
  if (!empty_text(m->discs[i].label)) return m->discs[i].label;
  std::snprintf(m->disc_labels[i], sizeof m->disc_labels[i], "Disc %d", launcher_model_disc_number(m, i));
  return m->disc_labels[i];
}

const char *launcher_model_disc_path(const LauncherModel *m, int i) {
  if (!m || !m->discs || i < 0 || i >= m->disc_count) return "";
  if (m->disc_paths[i][0]) return m->disc_paths[i];
  return m->discs[i].path ? m->discs[i].path : "";
}

const char *launcher_model_disc_suggested_name(const LauncherModel *m, int i) {
  if (!m || !m->discs || i < 0 || i >= m->disc_count || empty_text(m->discs[i].path)) return "";
  return base_name(m->discs[i].path);
}

int launcher_model_disc_ready(const LauncherModel *m, int i) {
  return opens_for_reading(launcher_model_disc_path(m, i)) ? 1 : 0;
}

int launcher_model_discs_ready_count(const LauncherModel *m) {
  int n = 0;
  for (int i = 0; m && i < m->disc_count; ++i) n += launcher_model_disc_ready(m, i);
  return n;
}

void lm_bind_disc_selection(LauncherModel *m) {
  if (!m) return;
  if (m->disc_count <= 0 || !m->discs) {
    m->disc_selected = -1;
    m->settings.disc_number = 0;
    return;
  }
  if (m->disc_selected < 0 || m->disc_selected >= m->disc_count) m->disc_selected = 0;
  int found = -1;
  if (m->rom_path[0]) {
    const std::string chosen = slashes(m->rom_path);
    for (int i = 0; i < m->disc_count && found < 0; ++i) {
      const char *p = launcher_model_disc_path(m, i);
      if (!*p || std::strlen(p) >= 512) continue;
      if (slashes(p) == chosen) found = i;
    }
    if (found < 0) {
      const std::string stem = lower_stem(m->rom_path);
      int hits = 0, at = -1;
      for (int i = 0; i < m->disc_count && !stem.empty(); ++i) {
        const char *p = launcher_model_disc_path(m, i);
        if (*p && lower_stem(p) == stem) ++hits, at = i;
      }
      if (hits == 1) found = at;
    }
  }
  if (found >= 0) {
    m->disc_selected = found;
  } else if (m->rom_present) {
    copy_str(m->disc_paths[m->disc_selected], sizeof m->disc_paths[0], m->rom_path);
  }
  m->settings.disc_number = launcher_model_disc_number(m, m->disc_selected);
}

void run_verify(LauncherModel *m) {
  if (!m || !verifies_media(m)) return;
  std::memset(&m->disc_check, 0, sizeof m->disc_check);
  LauncherDiscCheck &d = m->disc_check;
  if (m->disc_verify && m->rom_present) {
    TarvicLauncherCDiscVerify v;
    std::memset(&v, 0, sizeof v);
    if (m->disc_verify(m->rom_path, &v) != 0) {
      if (v.regional_handoff) {
        m->regional_handoff = 1;
        m->pending_action = 2;
      }
      // The port's texts are cut to their arrays even when unterminated.
      auto take = [](char *dst, size_t dst_size, const char *src, size_t src_size) {
        std::string s(src, strnlen(src, src_size));
        copy_str(dst, dst_size, s.c_str());
      };
      take(d.serial, sizeof d.serial, v.serial, sizeof v.serial);
      take(d.region, sizeof d.region, v.region, sizeof v.region);
      d.identified = v.identified ? 1 : 0;
      d.verdict = v.verdict;
      d.track_count = v.track_count;
      d.netplay_ok = v.netplay_ok;
      take(d.fingerprint, sizeof d.fingerprint, v.fingerprint, sizeof v.fingerprint);
      take(d.note, sizeof d.note, v.note, sizeof v.note);
      d.serial_judgement = v.serial_judgement;
      take(d.expected_serials, sizeof d.expected_serials, v.expected_serials, sizeof v.expected_serials);
      d.layout_strict = v.layout_strict ? 1 : 0;
      d.layout_accepted = v.layout_accepted;
      return;
    }
  }
  if (m->system_profile->verify_fallback && m->system_profile->verify_fallback(m, d.serial)) return;
  if (m->rom_present) {
    copy_str(d.serial, sizeof d.serial, kPlaceholderSerial);
    copy_str(d.region, sizeof d.region, empty_text(m->region_label) ? "NTSC-U" : m->region_label);
    d.identified = 1;
    d.verdict = 1;
  }
}

int launcher_model_disc_serial_ok(const LauncherModel *m) {
  return m && m->disc_check.serial[0] && m->disc_check.serial_judgement != 2;
}

int launcher_model_disc_serial_refused(const LauncherModel *m) {
  return m && m->rom_present && m->disc_check.verdict == 3 && m->disc_check.serial_judgement == 2;
}

const char *launcher_model_disc_note(const LauncherModel *m, char *buffer, size_t size, int *serial_note) {
  if (serial_note) *serial_note = 0;
  if (!buffer || size == 0) return "";
  buffer[0] = '\0';
  if (!m || !m->rom_present) return buffer;
  const LauncherDiscCheck &d = m->disc_check;
  if (d.serial_judgement == 2 && (d.serial[0] || d.expected_serials[0])) {
    if (serial_note) *serial_note = 1;
    if (d.serial[0] && d.expected_serials[0])
      std::snprintf(buffer, size, "This disc is %s. This build needs %s.", d.serial, d.expected_serials);
    else if (d.serial[0])
      std::snprintf(buffer, size, "This disc is %s. This build is made for another disc.", d.serial);
    else std::snprintf(buffer, size, "No serial was found on this disc. This build needs %s.", d.expected_serials);
  } else if (m->netplay_offered && d.note[0] && d.netplay_ok == 0) {
    copy_str(buffer, size, d.note);
  }
  return buffer;
}

int launcher_model_disc_note_reveal(LauncherModel *m) {
  if (!m) return 0;
  char note[256];
  int serial = 0;
  launcher_model_disc_note(m, note, sizeof note, &serial);
  if (!serial || !note[0]) {
    m->last_disc_note[0] = '\0';
    m->disc_note_reveal = 0;
    return 0;
  }
  if (std::strcmp(note, m->last_disc_note) != 0) {
    copy_str(m->last_disc_note, sizeof m->last_disc_note, note);
    m->disc_note_reveal = 2;
  }
  if (m->disc_note_reveal <= 0) return 0;
  --m->disc_note_reveal;
  return 1;
}

void launcher_model_select_disc(LauncherModel *m, int i) {
  if (!m || !m->discs || m->disc_count <= 0 || i < 0 || i >= m->disc_count || i == m->disc_selected) return;
  m->disc_selected = i;
  const int sel = launcher_model_start_selected(m);
  if (sel >= 0) {
    const LauncherStartEntry &e = m->start_entries[sel];
    if (e.kind == 1 && e.disc_number > 0 && e.disc_number != launcher_model_disc_number(m, i)) m->start_selected = -1;
  }
  const std::string path = launcher_model_disc_path(m, i);
  launcher_model_set_rom(m, path.c_str());
}

void launcher_model_set_disc_path(LauncherModel *m, int i, const char *path) {
  if (!m || !m->discs || i < 0 || i >= m->disc_count) return;
  if (path && std::strlen(path) >= sizeof m->disc_paths[i]) return;  // refused, not cut
  copy_str(m->disc_paths[i], sizeof m->disc_paths[i], path ? path : "");
  if (i == m->disc_selected) {
    const std::string eff = launcher_model_disc_path(m, i);
    launcher_model_set_rom(m, eff.c_str());
  }
}

namespace {

// The anchor's path with "W<sep><anchor>" replaced by "W<sep><number>"
// wherever the number is not followed by another digit.
bool sibling_form(const std::string &path, const char *word, bool blank, int anchor, int number, std::string &out) {
  const std::string from = std::to_string(anchor), to = std::to_string(number);
  const size_t wlen = std::strlen(word);
  out.clear();
  int replaced = 0;
  for (size_t i = 0; i < path.size();) {
    bool hit = i + wlen <= path.size();
    for (size_t k = 0; hit && k < wlen; ++k)
      if (std::tolower(static_cast<unsigned char>(path[i + k])) != word[k]) hit = false;
    size_t at = i + wlen;
    if (hit && blank) hit = at < path.size() && path[at++] == ' ';
    if (hit) hit = path.compare(at, from.size(), from) == 0;
    if (hit) {
      const size_t end = at + from.size();
      hit = end >= path.size() || !std::isdigit(static_cast<unsigned char>(path[end]));
      if (hit) {
        out.append(path, i, at - i);
        out += to;
        i = end;
        ++replaced;
        continue;
      }
    }
    out += path[i++];
  }
  return replaced > 0 && out.size() <= 511;
}

}  // namespace

int launcher_model_autofill_sibling_discs(LauncherModel *m) {
  if (!m || !m->discs || m->disc_count < 2) return 0;
  int anchor = -1;
  for (int i = 0; i < m->disc_count && anchor < 0; ++i)
    if (launcher_model_disc_ready(m, i)) anchor = i;
  if (anchor < 0) return 0;
  const std::string anchor_path = launcher_model_disc_path(m, anchor);
  const int anchor_number = launcher_model_disc_number(m, anchor);
  int filled = 0;
  for (int i = 0; i < m->disc_count; ++i) {
    const int number = launcher_model_disc_number(m, i);
    if (i == anchor || number == anchor_number) continue;
    bool done = false;
    for (const char *word : kWords) {
      if (done || launcher_model_disc_ready(m, i)) break;
      for (const bool blank : {true, false}) {
        std::string guess;
        if (sibling_form(anchor_path, word, blank, anchor_number, number, guess) && opens_for_reading(guess.c_str())) {
          launcher_model_set_disc_path(m, i, guess.c_str());
          ++filled;
          done = true;
          break;
        }
      }
    }
  }
  return filled;
}

// --- START FROM ---

int launcher_model_start_from_available(const LauncherModel *m) { return m && m->start_from_available; }

void launcher_model_set_start_entries(LauncherModel *m, const LauncherStartEntry *rows, int count,
                                      const int32_t *summary) {
  if (!m) return;
  if (!rows || count < 0) count = 0;
  if (count > LAUNCHER_START_ROWS) count = LAUNCHER_START_ROWS;
  if (count) std::memcpy(m->start_entries, rows, sizeof(LauncherStartEntry) * static_cast<size_t>(count));
  m->start_count = count;
  m->start_selected = -1;
  for (int i = 0; i < 4; ++i) m->start_summary[i] = summary ? summary[i] : 0;
}

int launcher_model_start_count(const LauncherModel *m) { return m && m->start_from_available ? m->start_count : 0; }

const LauncherStartEntry *launcher_model_start_entry(const LauncherModel *m, int i) {
  if (!m || !m->start_from_available || i < 0 || i >= m->start_count) return nullptr;
  return &m->start_entries[i];
}

int launcher_model_start_selected(const LauncherModel *m) {
  if (!m || m->start_selected < 0 || m->start_selected >= m->start_count) return -1;
  return m->start_selected;
}

void launcher_model_select_start(LauncherModel *m, int i) {
  if (!m) return;
  const LauncherStartEntry *e = launcher_model_start_entry(m, i);
  if (!e || (e->kind != 1 && e->kind != 2)) {
    m->start_selected = -1;
    return;
  }
  if (e->kind == 1 && e->disc_number > 0) {
    for (int d = 0; d < m->disc_count; ++d) {
      if (launcher_model_disc_number(m, d) != e->disc_number || d == m->disc_selected) continue;
      m->disc_selected = d;
      const std::string path = launcher_model_disc_path(m, d);
      launcher_model_set_rom(m, path.c_str());
      break;
    }
  }
  m->start_selected = i;
  m->settings.record_replay = 0;
}

void launcher_model_toggle_record_replay(LauncherModel *m) {
  if (!m || !m->offer_record_replay) return;
  m->settings.record_replay = m->settings.record_replay ? 0 : 1;
  if (m->settings.record_replay) m->start_selected = -1;
}

int launcher_model_start_handover(const LauncherModel *m, int *slot_out, const char **path_out) {
  if (slot_out) *slot_out = -1;
  if (path_out) *path_out = nullptr;
  const int sel = launcher_model_start_selected(m);
  if (sel < 0) return 0;
  const LauncherStartEntry &e = m->start_entries[sel];
  if (e.kind == 1) {
    if (e.slot < 0) return 0;
    if (slot_out) *slot_out = e.slot;
    return 1;
  }
  if (!e.path[0]) return 0;
  if (path_out) *path_out = e.path;
  return 2;
}

// --- Sidecars ---

void launcher_set_exe_dir(const char *dir) {
  std::lock_guard<std::mutex> lock(g_exe_dir_lock);
  g_exe_dir = dir ? dir : "";
}

const char *launcher_exe_dir(void) {
  static thread_local std::string answer;
  {
    std::lock_guard<std::mutex> lock(g_exe_dir_lock);
    answer = g_exe_dir;
  }
  if (answer.empty()) {
    char buf[1024];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) {
      buf[n] = '\0';
      answer.assign(buf);
      const size_t slash = answer.rfind('/');
      answer = slash == std::string::npos ? std::string() : answer.substr(0, slash);
    }
  }
  return answer.c_str();
}

int lm_cache_candidate_path(const char *folder, const char *name, char *out, size_t size) {
  if (empty_text(name) || !out || size == 0) return 0;
  std::string joined = name;
  if (!std::strchr(name, '/') && !std::strchr(name, '\\') && !empty_text(folder))
    joined = std::string(folder) + "/" + name;
  if (joined.empty() || joined.size() >= size) return 0;
  std::memcpy(out, joined.c_str(), joined.size() + 1);
  return 1;
}

int lm_read_sidecar_line(const char *path, char out[1024]) {
  out[0] = '\0';
  std::FILE *f = empty_text(path) ? nullptr : std::fopen(path, "r");
  if (!f) return 0;
  char line[1026];
  const bool got = std::fgets(line, sizeof line, f) != nullptr;
  std::fclose(f);
  if (!got) return 0;
  size_t n = std::strlen(line);
  // A first line longer than 1023 characters counts as absent.
  if (n > 1023 && line[n - 1] != '\n' && line[n - 1] != '\r') return 0;
  while (n && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
  if (n == 0 || n > 1023) return 0;
  std::memcpy(out, line, n + 1);
  return 1;
}

int lm_try_cached_rom_name(const char *name, char out[1024]) {
  if (!out) return 0;
  char candidates[2][1024] = {};
  copy_str(candidates[0], sizeof candidates[0], name ? name : "");
  const std::string exe = launcher_exe_dir();
  if (exe.size() >= 1024 || !lm_cache_candidate_path(exe.c_str(), name, candidates[1], sizeof candidates[1]))
    candidates[1][0] = '\0';
  for (const auto &c : candidates) {
    char line[1024];
    if (!c[0] || !lm_read_sidecar_line(c, line)) continue;
    if (!opens_for_reading(line)) continue;
    copy_str(out, 1024, line);
    return 1;
  }
  return 0;
}

int lm_load_cached_rom_path(const TarvicLauncherCGameInfo *info, const char *initial_path, char out[1024]) {
  const char *sidecar = info && !empty_text(info->rom_sidecar_name) ? info->rom_sidecar_name : "rom.cfg";
  if (!empty_text(initial_path) && opens_for_reading(initial_path)) return 0;
  if (lm_try_cached_rom_name(sidecar, out)) return 1;
  const char *base = base_name(sidecar);
  if (!lps_streq_ci(base, "rom.cfg") && lm_try_cached_rom_name("rom.cfg", out)) return 1;
  if (!lps_streq_ci(base, "disc.cfg") && lm_try_cached_rom_name("disc.cfg", out)) return 1;
  return 0;
}

void lm_write_sidecar_in_dir(const char *folder, const char *name, const char *value) {
  if (empty_text(name)) return;
  std::string file;
  if (empty_text(folder)) {
    file = name;
  } else {
    file = folder;
    const char last = file.back();
    if (last != '/' && last != '\\') file += '/';
    file += name;
  }
  if (file.size() >= 1100) return;
  if (empty_text(value)) {
    ::unlink(file.c_str());
    return;
  }
  // Through the atomic writer: a temporary file beside it, synced, renamed.
  (void)KelvantorV4::publish_player_file(file, std::string(value) + "\n");
}

}  // extern "C"
