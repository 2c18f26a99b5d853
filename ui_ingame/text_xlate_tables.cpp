// Reading the translation files into tables.
#include "ui_ingame/text_xlate_tables.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <system_error>

#include <toml.hpp>

#include "config/toml_read.h"
#include "core/text.h"

namespace text_xlate {

namespace fs = std::filesystem;

namespace {

// The string under `key`, or nullptr when the key is absent or holds
// another TOML type.
const std::string *string_at(const toml::value &t, const char *key) {
  if (!t.contains(key)) return nullptr;
  const toml::value &v = t.at(key);
  return v.is_string() ? &v.as_string() : nullptr;
}

bool integer_at(const toml::value &t, const char *key, int64_t &out) {
  if (!t.contains(key)) return false;
  const toml::value &v = t.at(key);
  if (!v.is_integer()) return false;
  out = v.as_integer();
  return true;
}

int64_t integer_or(const toml::value &t, const char *key, int64_t fallback) {
  int64_t v = fallback;
  return integer_at(t, key, v) ? v : fallback;
}

// The element's text: the key named like the language when present (even
// when empty), else "en", else empty.
std::string text_of(const toml::value &t, const std::string &lang, const char *suffix) {
  const std::string own = lang + suffix;
  if (const std::string *s = string_at(t, own.c_str())) return *s;
  if (t.contains(own)) return {};
  const std::string en = std::string("en") + suffix;
  if (const std::string *s = string_at(t, en.c_str())) return *s;
  return {};
}

TermKind term_of(const toml::value &t) {
  const std::string *s = string_at(t, "term");
  if (!s) return TermKind::nul;
  if (*s == "ffff" || *s == "FFFF") return TermKind::ffff;
  if (*s == "none") return TermKind::none;
  return TermKind::nul;
}

// The elements of the array `key` at the top of `doc`; a missing key or a
// value that is not an array gives nothing; an element that is not a table
// is refused.
std::vector<const toml::value *> elements(const toml::value &doc, const char *key) {
  std::vector<const toml::value *> out;
  if (!doc.is_table() || !doc.contains(key)) return out;
  const toml::value &v = doc.at(key);
  if (!v.is_array()) return out;
  for (const toml::value &e : v.as_array()) {
    if (!e.is_table()) throw std::runtime_error(std::string("an element of \"") + key + "\" is not a table");
    out.push_back(&e);
  }
  return out;
}

void read_entries(const toml::value &doc, const std::string &lang, Tables &out) {
  for (const toml::value *e : elements(doc, "entry")) {
    const std::string *hex = string_at(*e, "src_hex");
    if (!hex) continue;
    std::vector<uint8_t> src = hex_to_bytes(*hex);
    std::string text = text_of(*e, lang, "");
    if (src.empty() || text.empty()) continue;
    const TermKind term = term_of(*e);
    const uint32_t ram_addr = KelvantorV4::config_read::low32(integer_or(*e, "ram_addr", 0));
    if (ram_addr != 0) out.msg_inplace.push_back(MsgInplace{ram_addr, src, text, term, false});
    out.table[source_key(src.data(), src.size())] = TableEntry{std::move(text), term};
    ++out.entries_counted;
  }
}

void read_glyph_labels(const toml::value &doc, const std::string &lang, Tables &out) {
  for (const toml::value *e : elements(doc, "glyph_label")) {
    int64_t addr64 = 0;
    const std::string *hex = string_at(*e, "src_hex");
    if (!integer_at(*e, "addr", addr64) || !hex) continue;
    GlyphLabel l;
    l.addr = KelvantorV4::config_read::low32(addr64);
    l.src = hex_to_bytes(*hex);
    l.text = text_of(*e, lang, "");
    l.width = KelvantorV4::config_read::low32(integer_or(*e, "width", static_cast<int64_t>(l.src.size())));
    if (l.src.empty() || l.text.empty() || l.addr == 0 || l.width == 0 || l.src.size() > l.width) continue;
    out.glyph_labels.push_back(std::move(l));
  }
}

void read_vram_patches(const toml::value &doc, const std::string &lang, Tables &out) {
  for (const toml::value *e : elements(doc, "vram_patch")) {
    const std::string *hex = string_at(*e, "src_hex");
    if (!hex) continue;
    VramPatch p;
    p.x = static_cast<int32_t>(KelvantorV4::config_read::low32(integer_or(*e, "x", -1)));
    p.y = static_cast<int32_t>(KelvantorV4::config_read::low32(integer_or(*e, "y", -1)));
    p.w = static_cast<int32_t>(KelvantorV4::config_read::low32(integer_or(*e, "w", 0)));
    p.h = static_cast<int32_t>(KelvantorV4::config_read::low32(integer_or(*e, "h", 0)));
    if (p.x < 0 || p.y < 0 || p.w <= 0 || p.h <= 0) continue;
    // 64-bit sums: the ranges above leave no overflow.
    if (int64_t(p.x) + p.w > 1024 || int64_t(p.y) + p.h > 512) continue;
    const size_t n = size_t(p.w) * size_t(p.h);
    p.src = hex_to_halfwords(*hex);
    p.dst = hex_to_halfwords(text_of(*e, lang, "_hex"));
    if (p.src.size() != n || p.dst.size() != n) continue;
    out.vram_patches.push_back(std::move(p));
  }
}

void read_msg_seps(const toml::value &doc, Tables &out) {
  for (const toml::value *e : elements(doc, "msg_sep")) {
    int64_t addr64 = 0;
    if (!integer_at(*e, "addr", addr64)) continue;
    const uint32_t addr = KelvantorV4::config_read::low32(addr64);
    if (addr != 0) out.msg_seps.push_back(NulSep{addr, false});
  }
}

// The first line of an error text, prefixed with the file unless it names it.
std::string file_error(const fs::path &file, const std::exception &e) {
  std::string what = e.what();
  size_t start = what.find_first_not_of("\r\n");
  if (start == std::string::npos) start = what.size();
  std::string line = what.substr(start, what.find_first_of("\r\n", start) - start);
  if (line.empty()) line = "unreadable";
  const std::string name = file.string();
  if (line.find(name) != std::string::npos) return line;
  return name + ": " + line;
}

}  // namespace

std::vector<uint8_t> hex_to_bytes(std::string_view text) {
  std::vector<uint8_t> out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    const int hi = text_hex_value(text[i]), lo = text_hex_value(text[i + 1]);
    if (hi < 0 || lo < 0) break;
    out.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return out;
}

std::vector<uint16_t> hex_to_halfwords(std::string_view text) {
  const std::vector<uint8_t> bytes = hex_to_bytes(text);
  std::vector<uint16_t> out;
  if (bytes.size() % 2 != 0) return out;
  out.reserve(bytes.size() / 2);
  for (size_t i = 0; i < bytes.size(); i += 2) out.push_back(static_cast<uint16_t>(bytes[i] | (bytes[i + 1] << 8)));
  return out;
}

bool identity_language(const std::string &lang) { return lang.empty() || lang == "jp" || lang == "off"; }

std::vector<fs::path> translation_files(const fs::path &dir) {
  std::vector<fs::path> files;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  // A folder that vanished reads as empty; anything else in its place (a
  // file, a FIFO, a device) is refused by name.
  if (ec && ec != std::errc::no_such_file_or_directory)
    throw std::runtime_error(dir.string() + ": not a folder of translation tables (" + ec.message() + ")");
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path &p = it->path();
    if (p.extension().string() != ".toml") continue;
    // Tables are regular files (links followed); a FIFO, a device, a folder
    // or a link loop named like a table is refused before anything opens it.
    std::error_code type_ec;
    if (!fs::is_regular_file(p, type_ec))
      throw std::runtime_error(p.string() + ": not a regular file" + (type_ec ? " (" + type_ec.message() + ")" : ""));
    files.push_back(p);
  }
  std::sort(files.begin(), files.end(),
            [](const fs::path &a, const fs::path &b) { return a.filename().string() < b.filename().string(); });
  return files;
}

void load_folder(const fs::path &dir, const std::string &lang, Tables &out) {
  const bool identity = identity_language(lang);
  for (const fs::path &file : translation_files(dir)) {
    try {
      const toml::value doc = KelvantorV4::config_read::parse_file(file);
      ++out.files;
      read_entries(doc, lang, out);
      if (identity) continue;
      read_glyph_labels(doc, lang, out);
      read_vram_patches(doc, lang, out);
      read_msg_seps(doc, out);
    } catch (const std::exception &e) {
      throw std::runtime_error(file_error(file, e));
    }
  }
}

}  // namespace text_xlate
