#include "net/chat_filter.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/env.h"
#include "core/json_out.h"
#include "core/outside_file.h"
#include "core/text.h"

namespace {

constexpr size_t kMaxWords = 1024;
constexpr size_t kMaxWordLetters = 32;
constexpr size_t kMaxTextLetters = 1024;
// Far above what 1024 words of 32 letters take with their line ends and
// markers; a larger file is not a word list.
constexpr uint64_t kMaxWordFileBytes = 256 * 1024;
constexpr const char* kWordFileName = "chat_words.txt";

struct ChatWord {
  char32_t letters[kMaxWordLetters];
  uint8_t count;
  bool anywhere;
};

// Words of one kind sorted by their first letter, with the run of each
// ASCII first letter indexed.
struct ChatWordGroup {
  std::vector<ChatWord> words;
  uint16_t ascii_begin[128] = {};
  uint16_t ascii_end[128] = {};
};

// A loaded list, never changed after it is published. Words that keep to
// word boundaries and words that match anywhere are kept apart: inside a
// word only the second kind can start.
struct ChatWordList {
  ChatWordGroup bounded;
  ChatWordGroup anywhere;
  size_t count = 0;
  bool disabled = false;
};

std::atomic<const ChatWordList*> g_chat_list{nullptr};
std::mutex g_chat_lists_lock;
// Every list ever published stays alive: a thread may still filter with the
// one a test seam replaced.
std::vector<std::unique_ptr<ChatWordList>> g_chat_lists;

// ------------------------------------------------------------- folding --

constexpr char kLatin1Base[] = "aaaaaaaceeeeiiiidnooooo/ouuuuytsaaaaaaaceeeeiiiidnooooo/ouuuuyty";
static_assert(sizeof kLatin1Base == 64 + 1);
constexpr char kLatinExtABase[] =
    "aaaaaaccccccccddddeeeeeeeeeegggggggghhhhiiiiiiiiiijjjjkkklllllllllllnnnnnnnnnoooooooorrrrrrssssssssttttttuuuuuuu"
    "uuuuuwwyyyzzzzzz";
static_assert(sizeof kLatinExtABase == 128 + 1);

char32_t fold_ascii(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 0x20;
  switch (c) {
    case '!':
    case '1':
      return 'i';
    case '$':
    case '5':
      return 's';
    case '+':
    case '7':
      return 't';
    case '0':
      return 'o';
    case '3':
      return 'e';
    case '4':
    case '@':
      return 'a';
    case '|':
      return 'l';
    default:
      return c;
  }
}

char32_t fold(char32_t c) {
  if (c < 0x80) return fold_ascii(c);
  if (c >= 0xC0 && c <= 0xFF) return (c == 0xD7 || c == 0xF7) ? c : char32_t(kLatin1Base[c - 0xC0]);
  if (c >= 0x100 && c <= 0x17F) return char32_t(kLatinExtABase[c - 0x100]);
  if (c >= 0x391 && c <= 0x3A9) return c + 0x20;
  switch (c) {
    case 0x386:
    case 0x3AC:
      return 0x3B1;
    case 0x388:
    case 0x3AD:
      return 0x3B5;
    case 0x389:
    case 0x3AE:
      return 0x3B7;
    case 0x38A:
    case 0x3AF:
      return 0x3B9;
    case 0x38C:
    case 0x3CC:
      return 0x3BF;
    case 0x38E:
    case 0x3CD:
      return 0x3C5;
    case 0x38F:
    case 0x3CE:
      return 0x3C9;
    case 0x3C2:
      return 0x3C3;
    case 0x401:
    case 0x451:
      return 0x435;
    case 0x404:
      return 0x454;
    case 0x406:
      return 0x456;
    case 0x407:
      return 0x457;
    case 0x490:
      return 0x491;
    case 0x20AC:
      return 'e';
    default:
      break;
  }
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;
  if (c >= 0xFF01 && c <= 0xFF5E) return fold_ascii(c - 0xFEE0);
  return c;
}

bool is_boundary(char32_t c) {
  if (c < 0x80) return !(c >= 'a' && c <= 'z');
  if (c == 0xA0 || c == 0xA1 || c == 0xB7 || c == 0xBF) return true;
  return (c >= 0x2000 && c <= 0x206F) || (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF00 && c <= 0xFF0F);
}

bool is_in_word_separator(char32_t c) {
  switch (c) {
    case ' ':
    case '\'':
    case '*':
    case ',':
    case '-':
    case '.':
    case '_':
    case 0x2019:
    case 0xA0:
      return true;
    default:
      return false;
  }
}

// ---------------------------------------------------------- the word list --

// One word a line; a leading "~" marks a word that matches anywhere; spaces
// and carriage returns are dropped, bytes outside well-formed UTF-8 skipped,
// letters past the 32nd ignored; a line without letters is no word.
std::unique_ptr<ChatWordList> parse_words(std::string_view text) {
  auto list = std::make_unique<ChatWordList>();
  std::vector<ChatWord> words;
  // A byte-order mark from an editor is not part of the first word.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  size_t pos = 0;
  while (pos < text.size() && words.size() < kMaxWords) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    ChatWord w{};
    size_t i = pos;
    if (i < end && bytes[i] == '~') {
      w.anywhere = true;
      ++i;
    }
    while (i < end) {
      char32_t cp = 0;
      const size_t n = text_utf8_decode(bytes + i, end - i, &cp);
      if (n == 0) {
        ++i;
        continue;
      }
      i += n;
      if (cp == '\r' || cp == ' ') continue;
      if (w.count < kMaxWordLetters) w.letters[w.count++] = fold(cp);
    }
    if (w.count > 0) words.push_back(w);
    pos = end + 1;
  }
  list->count = words.size();
  for (const ChatWord& w : words) (w.anywhere ? list->anywhere : list->bounded).words.push_back(w);
  for (ChatWordGroup* g : {&list->bounded, &list->anywhere}) {
    std::stable_sort(g->words.begin(), g->words.end(),
                     [](const ChatWord& a, const ChatWord& b) { return a.letters[0] < b.letters[0]; });
    for (size_t k = 0; k < g->words.size(); ++k) {
      const char32_t first = g->words[k].letters[0];
      if (first >= 128) break;
      if (g->ascii_end[first] == 0) g->ascii_begin[first] = static_cast<uint16_t>(k);
      g->ascii_end[first] = static_cast<uint16_t>(k + 1);
    }
  }
  return list;
}

const ChatWordList* publish(std::unique_ptr<ChatWordList> list) {
  list->disabled = !env_flag_unless_starts_with_any("TNET_CHAT_FILTER", "0FNfn");
  std::lock_guard<std::mutex> hold(g_chat_lists_lock);
  const ChatWordList* p = list.get();
  g_chat_lists.push_back(std::move(list));
  g_chat_list.store(p, std::memory_order_release);
  return p;
}

// The list from a file; empty when it is missing or unreadable (a refusal
// other than a missing file is told once on standard error).
std::unique_ptr<ChatWordList> read_word_file(const std::string& path, bool* read_ok) {
  std::string text, why;
  const bool ok = KelvantorV4::read_outside_file(path, kMaxWordFileBytes, text, &why);
  if (read_ok) *read_ok = ok;
  if (!ok) {
    if (why != std::strerror(ENOENT))
      std::fprintf(stderr, "tarvic-net: chat word list %s not loaded (%s); the chat filter is off\n", path.c_str(),
                   why.c_str());
    return std::make_unique<ChatWordList>();
  }
  return parse_words(text);
}

std::string default_word_path() {
  std::error_code ec;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return (program.parent_path() / kWordFileName).string();
}

std::unique_ptr<ChatWordList> read_default_words(bool* read_ok) {
  const std::string path = default_word_path();
  if (path.empty()) {
    if (read_ok) *read_ok = false;
    return std::make_unique<ChatWordList>();
  }
  return read_word_file(path, read_ok);
}

const ChatWordList* current_list() {
  if (const ChatWordList* l = g_chat_list.load(std::memory_order_acquire)) return l;
  static std::once_flag once;
  std::call_once(once, [] {
    auto list = read_default_words(nullptr);
    // A test seam that got here first keeps its list.
    if (!g_chat_list.load(std::memory_order_acquire)) publish(std::move(list));
  });
  return g_chat_list.load(std::memory_order_acquire);
}

bool list_active(const ChatWordList* l) { return l && !l->disabled && l->count > 0; }

// ------------------------------------------------------------- filtering --

// One decoded line: the characters as written (masks replace them), their
// folded forms and per position what kind of character each is.
enum : uint8_t {
  kFoldedBoundary = 1,  // the folded character is a boundary
  kOrigBoundary = 2,    // the character as written (or its mask) is one
  kSeparator = 4,       // the folded character may stand inside a long word
};

struct ChatLine {
  char32_t orig[kMaxTextLetters];
  char32_t folded[kMaxTextLetters];
  uint8_t kind[kMaxTextLetters];
  size_t m = 0;
};

uint8_t chat_kind(char32_t orig, char32_t folded) {
  return static_cast<uint8_t>((is_boundary(folded) ? kFoldedBoundary : 0) | (is_boundary(orig) ? kOrigBoundary : 0) |
                              (is_in_word_separator(folded) ? kSeparator : 0));
}

// Folded forms and kinds of the ASCII characters, the common case.
struct AsciiChatTable {
  char32_t folded[128];
  uint8_t kind[128];
};
const AsciiChatTable kAsciiChat = [] {
  AsciiChatTable table{};
  for (char32_t c = 0; c < 128; ++c) {
    table.folded[c] = fold(c);
    table.kind[c] = chat_kind(c, table.folded[c]);
  }
  return table;
}();

// The end of a match of `w` starting at k (whose first letter is known to
// match), or 0 for none.
size_t match_word(const ChatWord& w, const ChatLine& t, size_t k) {
  const size_t m = t.m;
  size_t p = k + 1;
  for (size_t i = 0;;) {
    // Stretched letters: repeats of a letter the word does not double.
    if (i + 1 == w.count || w.letters[i + 1] != w.letters[i]) {
      while (p < m && t.folded[p] == w.letters[i]) ++p;
    }
    if (++i == w.count) break;
    if (w.count >= 4) {
      while (p < m && (t.kind[p] & kSeparator)) ++p;
    }
    if (p >= m || t.folded[p] != w.letters[i]) return 0;
    ++p;
  }
  if (!w.anywhere && p < m && !(t.kind[p] & kOrigBoundary)) return 0;
  return p;
}

// The words whose first letter is `c`.
std::pair<const ChatWord*, const ChatWord*> words_starting(const ChatWordGroup& l, char32_t c) {
  const ChatWord* base = l.words.data();
  if (c < 128) return {base + l.ascii_begin[c], base + l.ascii_end[c]};
  const auto lo = std::lower_bound(l.words.begin(), l.words.end(), c,
                                   [](const ChatWord& w, char32_t v) { return w.letters[0] < v; });
  const auto hi = std::upper_bound(lo, l.words.end(), c, [](char32_t v, const ChatWord& w) { return v < w.letters[0]; });
  return {base + (lo - l.words.begin()), base + (hi - l.words.begin())};
}

int filter_with(const ChatWordList& list, char* text, size_t size) {
  const size_t n = strnlen(text, size);
  if (n == 0) return 0;
  ChatLine t;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  size_t m = 0;
  bool stray_bytes = false;
  for (size_t i = 0; i < n;) {
    if (m == kMaxTextLetters) return 0;
    char32_t cp = 0;
    size_t len = text_utf8_decode(bytes + i, n - i, &cp);
    if (len == 0) {
      cp = '?';
      len = 1;
      stray_bytes = true;
    }
    i += len;
    t.orig[m] = cp;
    if (cp < 128) {
      t.folded[m] = kAsciiChat.folded[cp];
      t.kind[m] = kAsciiChat.kind[cp];
    } else {
      const char32_t f = fold(cp);
      t.folded[m] = f;
      t.kind[m] = chat_kind(cp, f);
    }
    ++m;
  }
  t.m = m;

  int matches = 0;
  for (size_t k = 0; k < m;) {
    if (t.kind[k] & kFoldedBoundary) {
      ++k;
      continue;
    }
    size_t best = 0;
    const bool at_start = k == 0 || (t.kind[k - 1] & kOrigBoundary);
    for (const ChatWordGroup* g : {&list.anywhere, &list.bounded}) {
      if (g == &list.bounded && !at_start) break;
      const auto [first, last] = words_starting(*g, t.folded[k]);
      for (const ChatWord* w = first; w != last; ++w) best = std::max(best, match_word(*w, t, k));
    }
    if (best == 0) {
      ++k;
      continue;
    }
    for (size_t j = k; j < best; ++j) {
      t.orig[j] = '*';
      t.kind[j] |= kOrigBoundary;
    }
    ++matches;
    k = best;
  }
  if (matches == 0 && !stray_bytes) return 0;

  // Written back from the start: every character takes at most the bytes it
  // came from, so the text never grows; one that would leave no room for
  // the NUL is dropped.
  size_t out = 0;
  for (size_t j = 0; j < m; ++j) {
    char piece[4];
    const size_t len = text_utf8_encode(t.orig[j], piece);
    if (out + len + 1 > size) break;
    std::memcpy(text + out, piece, len);
    out += len;
  }
  text[out] = '\0';
  return matches;
}

// ---------------------------------------------------------------- report --

// `value` escaped for a JSON string of at most `limit` characters, cut at a
// character boundary; bytes outside well-formed UTF-8 become U+FFFD.
std::string escaped_value(std::string_view value, size_t limit) {
  std::string out;
  const auto* bytes = reinterpret_cast<const unsigned char*>(value.data());
  for (size_t i = 0; i < value.size();) {
    const size_t n = text_utf8_length(bytes + i, value.size() - i);
    char piece[6];
    std::string_view add;
    if (n == 0) {
      add = "\xEF\xBF\xBD";
    } else if (n == 1) {
      add = std::string_view(piece, json_out::escape_byte(bytes[i], json_out::HexCase::lower, piece));
    } else {
      add = value.substr(i, n);
    }
    if (out.size() + add.size() > limit) break;
    out.append(add);
    i += n ? n : 1;
  }
  return out;
}

// The longest start of `text` of at most `limit` bytes that cuts no
// well-formed character.
std::string_view cut_at_character(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  size_t i = 0;
  while (i < text.size()) {
    const size_t n = std::max<size_t>(1, text_utf8_length(bytes + i, text.size() - i));
    if (i + n > limit) break;
    i += n;
  }
  return text.substr(0, i);
}

}  // namespace

extern "C" {

int tnet_chat_filter_enabled(void) { return list_active(current_list()) ? 1 : 0; }

int tnet_chat_filter_word_count(void) {
  const ChatWordList* l = current_list();
  return l ? static_cast<int>(l->count) : 0;
}

int tnet_chat_filter_apply(char* text, size_t size) {
  if (!text || size == 0) return 0;
  const ChatWordList* l = current_list();
  if (!list_active(l)) return 0;
  return filter_with(*l, text, size);
}

int tnet_chat_filter_copy(const char* src, char* dst, size_t dst_size) {
  if (!dst || dst_size == 0) return 0;
  // Enough of `src` to see whole the character the cut may fall in.
  const size_t look = dst_size > SIZE_MAX - 3 ? SIZE_MAX : dst_size + 3;
  const std::string_view from =
      src ? cut_at_character(std::string_view(src, strnlen(src, look)), dst_size - 1) : std::string_view();
  std::memcpy(dst, from.data(), from.size());
  dst[from.size()] = '\0';
  return tnet_chat_filter_apply(dst, dst_size);
}

size_t tnet_chat_report_build(char* out, size_t size, const char* const* message_ids, int count, const char* reason,
                              const char* note, const TNetChatReportContext* context) {
  if (!out || size < 64 || count <= 0 || !message_ids) {
    if (out && size > 0) out[0] = '\0';
    return 0;
  }
  constexpr size_t kValueLimit = 1023;
  constexpr size_t kIdLimit = 95;
  const TNetChatReportContext none{};
  const TNetChatReportContext& ctx = context ? *context : none;
  auto text_of = [](const char* s) { return s ? std::string_view(s) : std::string_view(); };
  std::string json;
  json_out::StringSink sink{json};
  json_out::Writer<json_out::StringSink> w(sink);
  auto member = [&](std::string_view key, std::string_view value) {
    w.key(key).raw_value("\"" + escaped_value(value, kValueLimit) + "\"");
  };
  w.begin_object();
  w.field("op", "chat_report").field("v", 1);
  member("reason", reason && *reason ? std::string_view(reason) : std::string_view("other"));
  member("note", cut_at_character(text_of(note), 500));
  member("game", text_of(ctx.game));
  member("game_version", text_of(ctx.game_version));
  member("platform", text_of(ctx.platform));
  member("server", text_of(ctx.server));
  member("lobby", text_of(ctx.lobby));
  member("scope", text_of(ctx.scope));
  w.key("mids").begin_array();
  int written = 0;
  for (int i = 0; i < std::min(count, 16); ++i) {
    if (!message_ids[i] || !message_ids[i][0]) continue;
    w.raw_value("\"" + escaped_value(message_ids[i], kIdLimit) + "\"");
    ++written;
  }
  w.end_array().end_object();
  if (written == 0 || json.size() + 1 > size) {
    out[0] = '\0';
    return 0;
  }
  std::memcpy(out, json.c_str(), json.size() + 1);
  return json.size();
}

int tnet_chat_filter_use_words_for_test(const char* text, size_t len) {
  const ChatWordList* l = publish(parse_words(text ? std::string_view(text, len) : std::string_view()));
  return static_cast<int>(l->count);
}

int tnet_chat_filter_use_file_for_test(const char* path) {
  bool ok = false;
  const ChatWordList* l = publish(read_word_file(path ? path : "", &ok));
  return ok ? static_cast<int>(l->count) : -1;
}

int tnet_chat_filter_reload_for_test(void) {
  bool ok = false;
  const ChatWordList* l = publish(read_default_words(&ok));
  return ok ? static_cast<int>(l->count) : -1;
}

}  // extern "C"
