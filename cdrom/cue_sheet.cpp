#include "cdrom/cue_sheet.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "cdrom/disc_file.h"
#include "core/text.h"

namespace fs = std::filesystem;

namespace KelvantorV4 {

namespace {

bool equals_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

constexpr int64_t kPartLimit = int64_t(1) << 40;

int32_t saturate32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// A cursor over one upper-cased line that reads the shapes of the cue
// commands: words, signed decimal numbers (saturating) and literal text.
class LineScanner {
 public:
  explicit LineScanner(std::string_view s) : s_(s) {}

  void skip_blanks() {
    while (p_ < s_.size() && text_is_space(s_[p_])) ++p_;
  }
  bool literal(std::string_view word) {
    if (s_.substr(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }
  bool ch(char c) {
    if (p_ >= s_.size() || s_[p_] != c) return false;
    ++p_;
    return true;
  }
  bool number(int64_t* out) {
    skip_blanks();
    size_t q = p_;
    bool negative = false;
    if (q < s_.size() && (s_[q] == '+' || s_[q] == '-')) negative = s_[q++] == '-';
    const size_t digits_from = q;
    int64_t v = 0;
    while (q < s_.size() && std::isdigit(static_cast<unsigned char>(s_[q]))) {
      if (v < INT64_MAX / 100) v = v * 10 + (s_[q] - '0');
      ++q;
    }
    if (q == digits_from) return false;
    p_ = q;
    *out = negative ? -v : v;
    return true;
  }
  bool word(std::string* out, size_t max_len) {
    skip_blanks();
    const size_t from = p_;
    while (p_ < s_.size() && !text_is_space(s_[p_]) && p_ - from < max_len) ++p_;
    if (p_ == from) return false;
    *out = std::string(s_.substr(from, p_ - from));
    return true;
  }
  // MM:SS:FF as frames, saturated to the signed 32-bit range.
  bool time(int32_t* frames) {
    int64_t m = 0, s = 0, f = 0;
    if (!number(&m) || !ch(':') || !number(&s) || !ch(':') || !number(&f)) return false;
    // Each part is bounded first so that the sum cannot overflow; anything
    // that large saturates anyway.
    auto bound = [](int64_t v) { return std::clamp<int64_t>(v, -kPartLimit, kPartLimit); };
    *frames = saturate32(bound(m) * 4500 + bound(s) * 75 + bound(f));
    return true;
  }

 private:
  std::string_view s_;
  size_t p_ = 0;
};

// The whitespace-separated word starting at or after pos; pos moves past it.
std::string next_word(const std::string& line, size_t* pos) {
  size_t p = *pos;
  while (p < line.size() && text_is_space(line[p])) ++p;
  const size_t from = p;
  while (p < line.size() && !text_is_space(line[p])) ++p;
  *pos = p;
  return line.substr(from, p - from);
}

struct ParserState {
  int32_t pending = -1;        // track number waiting for its INDEX 01
  int32_t last_finished = -1;  // track that took INDEX 01 last
  int64_t last_track_line = 0;  // number of the last TRACK line
  size_t track_lines = 0;
  size_t file_lines = 0;
  bool stop = false;  // a bound was passed: the rest of the sheet is not read
  int32_t index00 = 0;
  bool has_index00 = false;
  int32_t pregap = 0;
  bool audio = false;
  uint32_t size = 0;

  void clear_gaps() {
    index00 = 0;
    has_index00 = false;
    pregap = 0;
  }
};

// Keeps the first reason a sheet is refused for.
void note_problem(CueSheet& sheet, std::string why) {
  if (sheet.problem.empty()) sheet.problem = std::move(why);
}

std::string track_label(int64_t n) {
  std::string digits = std::to_string(n);
  if (n >= 0 && n < 10) digits.insert(0, "0");
  return "TRACK " + digits;
}

// The resolved FILE lies inside the cue's folder once symlinks and ".." are
// followed as far as the path exists.
bool inside_cue_folder(const fs::path& folder, const std::string& resolved) {
  std::error_code ec;
  const fs::path base = fs::weakly_canonical(folder.empty() ? fs::current_path(ec) : folder, ec);
  if (ec) return false;
  fs::path target = fs::path(resolved);
  if (target.is_relative()) target = (folder.empty() ? fs::current_path(ec) : fs::path()) / target;
  target = fs::weakly_canonical(target, ec);
  if (ec) return false;
  const fs::path rel = target.lexically_relative(base);
  return !rel.empty() && *rel.begin() != "..";
}

void handle_file_line(CueSheet& sheet, const fs::path& folder, const std::string& line, size_t after_keyword,
                      ParserState& st) {
  if (++st.file_lines > kCueMaxFiles) {
    sheet.problem = "the cue sheet has more than " + std::to_string(kCueMaxFiles) + " FILE lines";
    st.stop = true;
    return;
  }
  st.pending = -1;
  st.last_finished = -1;
  st.clear_gaps();
  std::string name;
  size_t pos = after_keyword;
  const size_t quote = line.find('"', after_keyword);
  if (quote != std::string::npos) {
    const size_t close = line.find('"', quote + 1);
    if (close == std::string::npos) {
      note_problem(sheet, "a FILE line has no closing quote (the sheet is cut short)");
      return;
    }
    name = line.substr(quote + 1, close - quote - 1);
    pos = close + 1;
  } else {
    name = next_word(line, &pos);
  }
  if (name.empty()) return;
  const std::string type = next_word(line, &pos);
  CueFileRef ref;
  ref.name = name;
  ref.binary = equals_ci(type, "BINARY");
  std::error_code ec;
  // A NUL would cut the name short at every file-system call, so such a
  // name is never looked up.
  const bool has_nul = name.find('\0') != std::string::npos;
  ref.resolved_path = has_nul ? (folder / name).string() : resolve_cue_relative_file(folder.string(), name);
  if (has_nul) {
    std::string shown;
    for (char c : name) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
    note_problem(sheet, "the FILE name \"" + shown + "\" holds a NUL byte");
  } else if (!inside_cue_folder(folder, ref.resolved_path)) {
    note_problem(sheet, "the FILE \"" + name + "\" lies outside the cue sheet's folder");
  } else {
    ref.present = fs::exists(ref.resolved_path, ec) && !fs::is_directory(ref.resolved_path, ec);
  }
  sheet.files.push_back(std::move(ref));
}

void handle_command(CueSheet& sheet, const std::string& upper, ParserState& st) {
  int64_t n = 0;
  std::string mode;
  {
    LineScanner sc(upper);
    sc.skip_blanks();
    if (sc.literal("TRACK") && sc.number(&n) && sc.word(&mode, 31)) {
      if (++st.track_lines > kCueMaxTracks) {
        sheet.problem = "the cue sheet has more than " + std::to_string(kCueMaxTracks) + " tracks";
        st.stop = true;
        return;
      }
      if (n < 1 || n > int64_t(kCueMaxTracks))
        note_problem(sheet, track_label(n) + " is not a track number from 1 to " + std::to_string(kCueMaxTracks));
      else if (n <= st.last_track_line)
        note_problem(sheet,
                     track_label(n) + " comes after " + track_label(st.last_track_line) + " (tracks out of order)");
      st.last_track_line = std::max(st.last_track_line, n);
      st.pending = saturate32(n);
      if (mode.find("AUDIO") != std::string::npos) {
        st.audio = true;
        st.size = 2352;
      } else {
        st.audio = false;
        st.size = 0;
        const size_t slash = mode.find('/');
        if (slash != std::string::npos) {
          LineScanner sz(std::string_view(mode).substr(slash + 1));
          int64_t v = 0;
          if (sz.number(&v) && (v == 2048 || v == 2336 || v == 2352)) st.size = uint32_t(v);
        }
      }
      st.clear_gaps();
      st.last_finished = -1;
      return;
    }
  }
  int32_t frames = 0;
  {
    LineScanner sc(upper);
    sc.skip_blanks();
    if (sc.literal("PREGAP") && sc.time(&frames)) {
      if (st.pending > 0) st.pregap = frames;
      return;
    }
  }
  {
    LineScanner sc(upper);
    sc.skip_blanks();
    if (sc.literal("POSTGAP") && sc.time(&frames)) {
      if (st.last_finished >= 0 && !sheet.tracks.empty() && sheet.tracks.back().number == st.last_finished)
        sheet.tracks.back().postgap = frames;
      return;
    }
  }
  {
    LineScanner sc(upper);
    sc.skip_blanks();
    if (sc.literal("INDEX") && sc.number(&n) && sc.time(&frames)) {
      if (st.pending <= 0 || sheet.files.empty()) return;
      if (n == 0) {
        st.index00 = frames;
        st.has_index00 = true;
      } else if (n == 1) {
        if (!sheet.tracks.empty() && sheet.tracks.back().file_index == sheet.files.size() - 1 &&
            frames < sheet.tracks.back().index01)
          note_problem(sheet, "INDEX 01 of " + track_label(st.pending) + " lies before that of " +
                                  track_label(sheet.tracks.back().number) + " in the same FILE (tracks out of order)");
        CueTrackRef t;
        t.number = st.pending;
        t.audio = st.audio;
        t.file_index = sheet.files.size() - 1;
        t.index01 = frames;
        t.index00 = st.index00;
        t.has_index00 = st.has_index00;
        t.pregap = st.pregap;
        t.sector_size = st.size;
        sheet.tracks.push_back(t);
        st.last_finished = st.pending;
        st.pending = -1;
      }
    }
  }
}

}  // namespace

bool CueSheet::usable() const {
  if (!parsed || files.empty() || !problem.empty()) return false;
  for (const auto& f : files)
    if (!f.binary || !f.present) return false;
  return true;
}

bool CueSheet::has_non_binary_file() const {
  for (const auto& f : files)
    if (!f.binary) return true;
  return false;
}

uint64_t CueSheet::data_file_index() const {
  for (const auto& t : tracks)
    if (!t.audio && t.file_index < files.size()) return t.file_index;
  return 0;
}

CueSheet parse_cue_sheet(const std::string& cue_path) {
  CueSheet sheet;
  PS1::DiscFile file;
  if (!file.open(cue_path, kCueSheetMaxBytes, &sheet.problem)) return sheet;
  std::string text(size_t(file.size()), '\0');
  text.resize(file.read_at(0, text.data(), text.size()));
  sheet.parsed = true;
  const fs::path folder = fs::path(cue_path).parent_path();

  ParserState st;
  size_t start = 0;
  while (start < text.size() && !st.stop) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string upper = line;
    upper = text_to_upper(upper);
    const size_t file_at = upper.find("FILE");
    if (file_at != std::string::npos) {
      handle_file_line(sheet, folder, line, file_at + 4, st);
      continue;
    }
    handle_command(sheet, upper, st);
  }
  if (st.stop) return sheet;
  if (st.pending != -1)
    note_problem(sheet,
                 "the cue sheet ends inside " + track_label(st.pending) + " (no INDEX 01; the sheet is cut short)");
  if (!sheet.files.empty() && sheet.tracks.empty()) note_problem(sheet, "the cue sheet has no tracks");
  return sheet;
}

std::string resolve_cue_relative_file(const std::string& cue_folder, const std::string& name) {
  std::string fixed = name;
  for (char& c : fixed)
    if (c == '\\') c = '/';
  const fs::path written(fixed);
  const fs::path candidate = written.has_root_directory() ? written : fs::path(cue_folder) / written;
  std::error_code ec;
  if (fs::exists(candidate, ec)) return candidate.string();
  const fs::path parent = candidate.parent_path();
  const std::string wanted = candidate.filename().string();
  if (!wanted.empty() && fs::is_directory(parent.empty() ? fs::path(".") : parent, ec)) {
    fs::directory_iterator it(parent.empty() ? fs::path(".") : parent, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      if (equals_ci(it->path().filename().string(), wanted)) return (parent / it->path().filename()).string();
    }
  }
  return candidate.string();
}

bool path_has_extension_ci(const std::string& path, const std::string& ext) {
  return equals_ci(fs::path(path).extension().string(), ext);
}

}  // namespace KelvantorV4
