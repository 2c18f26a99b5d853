#include "ui_ingame/native_text.h"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace KelvantorV4 {

namespace {

constexpr std::size_t kMaxCatalogBytes = 8u * 1024u * 1024u;
constexpr std::size_t kMaxGlyphs = 32768;

}  // namespace

bool native_text_utf8(const std::string& text, std::vector<uint32_t>& out, std::string& error) {
  out.clear();
  error.clear();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char lead = p[i];
    std::size_t length = 0;
    uint32_t value = 0, least = 0;
    if (lead >= 0x01 && lead <= 0x7F) {
      out.push_back(lead);
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, value = lead & 0x1Fu, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, value = lead & 0x0Fu, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, value = lead & 0x07u, least = 0x10000;
    } else {
      error = "Invalid UTF-8 text";
      return false;
    }
    if (n - i < length) {
      error = "Truncated UTF-8 text";
      return false;
    }
    for (std::size_t k = 1; k < length; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) {
        error = "Invalid UTF-8 continuation";
        return false;
      }
      value = (value << 6) | (p[i + k] & 0x3Fu);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
      error = "Invalid Unicode scalar";
      return false;
    }
    out.push_back(value);
    i += length;
  }
  return true;
}

namespace {

// A member's text; a missing member or one of another JSON type reads as
// empty.
std::string text_member(const nlohmann::json& object, const char* name) {
  const auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get_ref<const std::string&>() : std::string();
}

bool lowercase_digest(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

bool NativeTextCatalog::load(const std::string& json, const std::string& wanted_language, std::string& error) {
  entries_.clear();
  error.clear();
  if (json.size() > kMaxCatalogBytes) {
    error = "Translation catalog exceeds 8 MiB";
    return false;
  }
  nlohmann::json root;
  try {
    root = nlohmann::json::parse(json.begin(), json.end());
  } catch (const nlohmann::json::exception& e) {
    error = e.what();
    return false;
  }
  const auto schema = root.is_object() ? root.find("schema") : root.end();
  const std::string language = root.is_object() ? text_member(root, "language") : std::string();
  const auto list = root.is_object() ? root.find("entries") : root.end();
  const bool schema_one = root.is_object() && schema != root.end() && schema->is_number() && *schema == 1;
  if (!schema_one || language.empty() || (!wanted_language.empty() && language != wanted_language) ||
      list == root.end() || !list->is_array()) {
    error = "Expected native-text schema 1 and the selected language";
    return false;
  }
  std::map<std::string, NativeTextEntry> loaded;
  std::vector<uint32_t> scratch;
  for (const nlohmann::json& element : *list) {
    NativeTextEntry e;
    const bool object = element.is_object();
    if (object) {
      e.id = text_member(element, "id");
      e.original = text_member(element, "original");
      e.translation = text_member(element, "translation");
      e.source_sha256 = text_member(element, "source_sha256");
    }
    const auto translation = object ? element.find("translation") : element.end();
    const bool translation_text = object && translation != element.end() && translation->is_string();
    if (!object || e.id.empty() || e.id.size() > 160 || e.original.empty() || !translation_text ||
        loaded.count(e.id)) {
      error = "Invalid or duplicate translation ID: " + e.id;
      return false;
    }
    if (!lowercase_digest(e.source_sha256)) {
      error = "Missing source SHA-256: " + e.id;
      return false;
    }
    std::string problem;
    if (!native_text_utf8(e.original, scratch, problem) || !native_text_utf8(e.translation, scratch, problem)) {
      error = e.id + ": " + problem;
      return false;
    }
    std::string id = e.id;
    loaded.emplace_hint(loaded.end(), std::move(id), std::move(e));
  }
  entries_ = std::move(loaded);
  return true;
}

const NativeTextEntry* NativeTextCatalog::find(const std::string& id) const {
  const auto it = entries_.find(id);
  return it == entries_.end() ? nullptr : &it->second;
}

bool native_text_encode(const std::string& message, const std::map<uint32_t, uint16_t>& glyphs,
                        const NativeTextLayout& layout, std::vector<uint16_t>& out, std::string& error) {
  out.clear();
  error.clear();
  const auto fail = [&](const std::string& text) {
    error = text;
    return false;
  };
  if (layout.line_width < 1 || layout.line_width > 1024 || layout.lines_per_page < 1 || layout.lines_per_page > 128) {
    return fail("Invalid native text layout");
  }
  std::vector<uint32_t> cps;
  if (!native_text_utf8(message, cps, error)) return false;
  if (cps.empty()) return fail("Empty translated message");

  const uint16_t every = static_cast<uint16_t>(layout.glyph_bits_a | layout.glyph_bits_b);
  std::vector<uint16_t> codes;
  codes.reserve(cps.size());
  uint32_t column = 0, line = 0;
  // Ends the current line: a page end when the page is full (or `page`),
  // else a line end.
  const auto break_line = [&](bool page) {
    if (page || line + 1 >= layout.lines_per_page) {
      codes.back() |= layout.page_end_bits;
      line = 0;
    } else {
      codes.back() |= layout.line_end_bits;
      ++line;
    }
    column = 0;
  };
  const auto emit = [&](uint16_t glyph) {
    codes.push_back(static_cast<uint16_t>(glyph | every));
    return codes.size() <= kMaxGlyphs;
  };
  for (std::size_t i = 0; i < cps.size(); ++i) {
    const uint32_t cp = cps[i];
    if (cp == 10 || cp == 12) {
      if (codes.empty() || column == 0) return fail("Empty translated line/page");
      break_line(cp == 12);
      continue;
    }
    if (cp == 32) {
      std::size_t word = 0;
      for (std::size_t k = i + 1; k < cps.size() && cps[k] != 32 && cps[k] != 10 && cps[k] != 12; ++k) ++word;
      if (word > layout.line_width) return fail("A translated word exceeds the native line width");
      if (column == 0) continue;
      if (column + 1 + word > layout.line_width) {
        break_line(false);
        continue;
      }
      if (!emit(layout.space_glyph)) return fail("Translated message exceeds native buffer limit");
      ++column;
      continue;
    }
    if (column >= layout.line_width) return fail("A translated word exceeds the native line width");
    const auto glyph = glyphs.find(cp);
    if (glyph == glyphs.end()) {
      char text[48];
      std::snprintf(text, sizeof text, "Unsupported native glyph U+%04X", cp);
      return fail(text);
    }
    if (!emit(glyph->second)) return fail("Translated message exceeds native buffer limit");
    ++column;
  }
  if (codes.empty() || column == 0) return fail("Translation ends with an empty line/page");
  codes.back() |= static_cast<uint16_t>(layout.page_end_bits | layout.message_end_bits);
  out = std::move(codes);
  return true;
}

}  // namespace KelvantorV4
