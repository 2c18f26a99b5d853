// Start refusals and start status: one record per process, written by the
// first refusal, read by the crash and last-run report through its JSON form.
#include "app/start_status.h"

#include <SDL3/SDL.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

#include "app/command_line.h"
#include "debug/crash_trace.h"

namespace {

char s_kind[48];
char s_title[96];
char s_message[1024];
char s_row_bios[320];
char s_row_disc[320];

uint32_t s_player_message_seq = 0;
std::string s_player_message_title;
std::string s_player_message_text;

int s_lock_fd = -1;

void copy_truncated(char *dst, size_t capacity, const char *src) {
  if (!dst || capacity == 0) return;
  size_t n = src ? std::strlen(src) : 0;
  if (n > capacity - 1) n = capacity - 1;
  if (n) std::memcpy(dst, src, n);
  dst[n] = '\0';
}

bool is_slash(char c) { return c == '/' || c == '\\'; }

// Whether a further slash follows position `from` within [from, end).
bool slash_after(const char *line, size_t from, size_t end) {
  for (size_t i = from; i < end; ++i)
    if (line[i] == '/') return true;
  return false;
}

bool drive_path_at(const char *line, size_t i, size_t end) {
  return i + 2 < end && std::isalpha(static_cast<unsigned char>(line[i])) && line[i + 1] == ':' &&
         is_slash(line[i + 2]);
}

bool unix_path_at(const char *line, size_t i, size_t end) {
  return line[i] == '/' && i + 1 < end && line[i + 1] != ' ' && line[i + 1] != '/' &&
         slash_after(line, i + 2, end);
}

// Position in [0, end) where a path starts, or end when the line holds none.
size_t path_start(const char *line, size_t end) {
  if (end == 0) return end;
  if (drive_path_at(line, 0, end)) return 0;
  if (end >= 2 && line[0] == '\\' && line[1] == '\\') return 0;
  if (unix_path_at(line, 0, end)) return 0;
  for (size_t i = 1; i < end; ++i) {
    const unsigned char prev = static_cast<unsigned char>(line[i - 1]);
    if (drive_path_at(line, i, end) && !std::isalnum(prev)) return i;
    if (i + 1 < end && line[i] == '\\' && line[i + 1] == '\\' && prev != '\\') return i;
    if (std::strchr("\t \"'(=", prev) && prev != '\0' && unix_path_at(line, i, end)) return i;
  }
  return end;
}

// Bounded JSON text builder: every append fails once the buffer is full.
struct JsonOut {
  char *buf;
  size_t size;
  size_t len = 0;
  bool ok = true;

  void put(char c) {
    if (!ok) return;
    if (len + 1 >= size) {
      ok = false;
      return;
    }
    buf[len++] = c;
  }
  void raw(const char *s) {
    while (*s) put(*s++);
  }
  void string(const char *s) {
    put('"');
    const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
    while (*p && ok) {
      const unsigned char c = *p;
      if (c == '"' || c == '\\') {
        put('\\');
        put(static_cast<char>(c));
        ++p;
      } else if (c == '\n') {
        put('\\');
        put('n');
        ++p;
      } else if (c == '\r') {
        ++p;
      } else if (c <= 0x20) {
        put(' ');
        ++p;
      } else if (c < 0x80) {
        put(static_cast<char>(c));
        ++p;
      } else {
        const size_t n = utf8_length(p);
        if (n) {
          for (size_t i = 0; i < n; ++i) put(static_cast<char>(p[i]));
          p += n;
        } else {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04x", c);
          raw(esc);
          ++p;
        }
      }
    }
    put('"');
  }
  // Length of the well-formed UTF-8 sequence at p, or 0.
  static size_t utf8_length(const unsigned char *p) {
    auto cont = [](unsigned char b) { return b >= 0x80 && b <= 0xBF; };
    const unsigned char c = p[0];
    if (c >= 0xC2 && c <= 0xDF) return cont(p[1]) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
      if (!cont(p[1]) || !cont(p[2])) return 0;
      if (c == 0xE0 && p[1] < 0xA0) return 0;  // overlong
      if (c == 0xED && p[1] > 0x9F) return 0;  // surrogate
      return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
      if (!cont(p[1]) || !cont(p[2]) || !cont(p[3])) return 0;
      if (c == 0xF0 && p[1] < 0x90) return 0;  // overlong
      if (c == 0xF4 && p[1] > 0x8F) return 0;  // above U+10FFFF
      return 4;
    }
    return 0;
  }
};

// Writes "null" (or an empty text for buffers under 5 bytes).
size_t json_null(char *buffer, size_t size) {
  if (size >= 5) {
    std::memcpy(buffer, "null", 5);
    return 4;
  }
  buffer[0] = '\0';
  return 0;
}

size_t json_finish(JsonOut &out) {
  if (!out.ok) return json_null(out.buf, out.size);
  out.buf[out.len] = '\0';
  return out.len;
}

}  // namespace

extern "C" {

void psx_start_refusal_without_folders(char *destination, size_t capacity, const char *text) {
  if (!destination || capacity == 0) return;
  destination[0] = '\0';
  if (!text || !*text || capacity == 1) return;
  size_t out = 0;
  auto emit = [&](const char *s, size_t n) {
    for (size_t i = 0; i < n && out + 1 < capacity; ++i) destination[out++] = s[i];
  };
  const char *line = text;
  while (*line) {
    const char *nl = std::strchr(line, '\n');
    const size_t end = nl ? static_cast<size_t>(nl - line) : std::strlen(line);
    const size_t start = path_start(line, end);
    if (start < end) {
      emit(line, start);
      size_t name = start;
      for (size_t i = start; i < end; ++i)
        if (is_slash(line[i])) name = i + 1;
      emit(line + name, end - name);
    } else {
      emit(line, end);
    }
    if (!nl) break;
    emit("\n", 1);
    line = nl + 1;
  }
  destination[out] = '\0';
}

int psx_start_refusal_set(const char *kind, const char *title, const char *message) {
  if (!kind || !*kind || s_kind[0] != '\0') return 0;
  copy_truncated(s_kind, sizeof s_kind, kind);
  psx_start_refusal_without_folders(s_title, sizeof s_title, title);
  psx_start_refusal_without_folders(s_message, sizeof s_message, message);
  return 1;
}

const char *psx_start_refusal_kind(void) { return s_kind[0] ? s_kind : nullptr; }

void psx_start_refusal_reset(void) {
  s_kind[0] = s_title[0] = s_message[0] = '\0';
  s_row_bios[0] = s_row_disc[0] = '\0';
}

void psx_start_note_launcher(const char *row, const char *text) {
  if (!row) return;
  if (std::strcmp(row, "bios") == 0)
    psx_start_refusal_without_folders(s_row_bios, sizeof s_row_bios, text);
  else if (std::strcmp(row, "disc") == 0)
    psx_start_refusal_without_folders(s_row_disc, sizeof s_row_disc, text);
}

size_t psx_start_refusal_json(char *buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  if (s_kind[0] == '\0' || size <= 9) return json_null(buffer, size);
  JsonOut out{buffer, size};
  out.raw("{\"kind\": ");
  out.string(s_kind);
  out.raw(", \"title\": ");
  out.string(s_title);
  out.raw(", \"message\": ");
  out.string(s_message);
  out.raw("}");
  return json_finish(out);
}

size_t psx_start_launcher_status_json(char *buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  if (s_row_bios[0] == '\0' && s_row_disc[0] == '\0') return json_null(buffer, size);
  JsonOut out{buffer, size};
  out.raw("{\"bios\": ");
  out.string(s_row_bios);
  out.raw(", \"disc\": ");
  out.string(s_row_disc);
  out.raw("}");
  return json_finish(out);
}

int psx_program_set_lock_acquire(const char *folder) {
  if (!folder || !*folder) return -1;
  const size_t n = std::strlen(folder);
  if (n > 1180) return -1;
  if (s_lock_fd >= 0) return 1;
  std::string path(folder);
  if (!is_slash(path.back())) path += '/';
  path += ".program-set.lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    s_lock_fd = fd;
    return 1;
  }
  const int err = errno;
  ::close(fd);
  return err == EWOULDBLOCK ? 0 : -1;
}

}  // extern "C"

uint32_t player_message_seq() { return s_player_message_seq; }
const std::string &player_message_title() { return s_player_message_title; }
const std::string &player_message_text() { return s_player_message_text; }

void player_message_post(const std::string &title, const std::string &text) {
  ++s_player_message_seq;
  s_player_message_title = title;
  s_player_message_text = text;
}

namespace {
StartMessageBoxFn s_message_box_routine = nullptr;
}  // namespace

void start_message_box_set_routine(StartMessageBoxFn routine) { s_message_box_routine = routine; }

void start_message_box(bool allowed, const std::string &title, const std::string &text, bool information) {
  if (!allowed) return;
  if (s_message_box_routine) {
    s_message_box_routine(title, text, information);
    return;
  }
  SDL_ShowSimpleMessageBox(information ? SDL_MESSAGEBOX_INFORMATION : SDL_MESSAGEBOX_WARNING, title.c_str(),
                           text.c_str(), nullptr);
}

void launcher_warning(const std::string &title, const std::string &text) {
  player_message_post(title, text);
  std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
  start_message_box(!g_headless && !g_hidden_window, title, text);
}

void refuse_start(const char *code, const char *title, const std::string &message, uint32_t seq) {
  if (seq == s_player_message_seq) {
    psx_start_refusal_set(code, title, message.c_str());
    start_message_box(s_start_interactive && !g_headless, title, message);
  } else {
    psx_start_refusal_set(code, s_player_message_title.c_str(), s_player_message_text.c_str());
  }
  std::fprintf(stderr, "kelvantor: start refused (%s)\n", code);
  psx_crash_trace_set_exit_origin("start_refused");
}

void refuse_start_reported(const std::string &shown, const std::string &report) {
  psx_start_refusal_set("netplay_start", "Match could not start", report.c_str());
  start_message_box(s_start_interactive && !g_headless, "Match could not start", shown);
  std::fprintf(stderr, "kelvantor: start refused (%s)\n", "netplay_start");
  psx_crash_trace_set_exit_origin("start_refused");
}

void start_status_reset_for_tests() {
  psx_start_refusal_reset();
  s_player_message_seq = 0;
  s_player_message_title.clear();
  s_player_message_text.clear();
}

void program_set_lock_forget_for_tests() { s_lock_fd = -1; }
