// The process hook table (core/process.h): what each call does while the
// table is empty, that a filled table receives every call with its arguments
// and results, that launch timing marks nest and carry their outcome, and that
// callers below the program (the rewind toggle, the window-closed path) reach
// the filled hooks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/process.h"
#include "host/host_pause.h"
#include "state/rewind.h"
#include "support/temp_path.h"

namespace process_hooks_test {
namespace {

using KelvantorV4::HostLaunchStage;
using KelvantorV4::LaunchTimingMark;

// Puts a table in place for one test and restores the previous one.
class TableScope {
 public:
  explicit TableScope(const PsxProcessHooks *hooks) : old_(psx_process_hooks_set(hooks)) {}
  ~TableScope() { psx_process_hooks_set(old_); }
  TableScope(const TableScope &) = delete;
  TableScope &operator=(const TableScope &) = delete;

 private:
  const PsxProcessHooks *old_;
};

// --- The recording table: one line a call ---

std::vector<std::string> g_calls;
int g_next_mark = 0;
int g_marks[8];
const uint32_t kPixels[4] = {0xFF000001u, 0xFF000002u, 0xFF000003u, 0xFF000004u};

std::string arg(const char *s) { return s ? s : "(null)"; }
void record(const std::string &line) { g_calls.push_back(line); }

[[noreturn]] void rec_session_exit(int status, const char *origin) {
  std::fprintf(stderr, "session_exit %d %s\n", status, arg(origin).c_str());
  std::fflush(stderr);
  std::_Exit(42);
}
void rec_netplay_soft_exit(const char *origin) { record("netplay_soft_exit " + arg(origin)); }
void rec_shutdown_runtime() { record("shutdown_runtime"); }
void rec_refuse_start(const char *code, const char *title, const char *message, uint32_t seq) {
  record("refuse_start " + arg(code) + " | " + arg(title) + " | " + arg(message) + " | " + std::to_string(seq));
}
uint32_t rec_player_message_seq() {
  record("player_message_seq");
  return 17;
}
void rec_player_message_post(const char *title, const char *text) {
  record("player_message_post " + arg(title) + " | " + arg(text));
}
void rec_start_message_box(int allowed, const char *title, const char *text, int information) {
  record("start_message_box " + std::to_string(allowed) + " " + arg(title) + " | " + arg(text) + " " +
         std::to_string(information));
}
size_t rec_json(const char *name, char *buffer, size_t size) {
  record(std::string(name) + " " + std::to_string(size));
  return size ? std::snprintf(buffer, size, "{\"%s\": 1}", name) : 0;
}
size_t rec_refusal_json(char *buffer, size_t size) { return rec_json("refusal", buffer, size); }
size_t rec_launcher_json(char *buffer, size_t size) { return rec_json("launcher", buffer, size); }
void rec_osd_push(const char *text, int32_t duration_ms) {
  record("osd_push " + arg(text) + " " + std::to_string(duration_ms));
}
// The three images differ in width: 1 (messages), 2 (volume), 3 (recording).
bool rec_image(int32_t width, const uint32_t **pixels, int32_t *w, int32_t *h) {
  record("image " + std::to_string(width));
  if (pixels) *pixels = kPixels;
  if (w) *w = width;
  if (h) *h = 1;
  return true;
}
bool rec_osd_image(const uint32_t **p, int32_t *w, int32_t *h) { return rec_image(1, p, w, h); }
bool rec_osd_volume_image(const uint32_t **p, int32_t *w, int32_t *h) { return rec_image(2, p, w, h); }
bool rec_osd_rec_image(const uint32_t **p, int32_t *w, int32_t *h) { return rec_image(3, p, w, h); }
bool rec_osd_needs_present() {
  record("osd_needs_present");
  return true;
}
void rec_osd_present_done() { record("osd_present_done"); }
void *rec_launch_mark_open(uint32_t stage, const char *name, const char *detail) {
  const int id = ++g_next_mark;
  record("open " + std::to_string(id) + " stage " + std::to_string(stage) + " " + arg(name) + " " + arg(detail));
  return &g_marks[id % 8];
}
void rec_launch_mark_close(void *mark, int success) {
  record("close " + std::to_string(static_cast<int *>(mark) - g_marks) + " " + std::to_string(success));
}
unsigned rec_launch_timing_snapshot(HostLaunchTimingSlot *out, unsigned capacity, uint64_t *total,
                                    uint64_t *overwritten) {
  record("snapshot " + std::to_string(capacity));
  if (out && capacity) {
    out[0] = HostLaunchTimingSlot{};
    out[0].sequence = 300;
    out[0].record.stage = 5;
  }
  if (total) *total = 300;
  if (overwritten) *overwritten = 44;
  return out && capacity ? 1 : 0;
}

const char *rec_stop_requested() {
  record("stop_requested");
  return "signal_sigterm";
}

const PsxProcessHooks kRecording = {
    rec_session_exit,      rec_netplay_soft_exit,  rec_shutdown_runtime,
    rec_refuse_start,      rec_player_message_seq, rec_player_message_post,
    rec_start_message_box, rec_refusal_json,       rec_launcher_json,
    rec_osd_push,          rec_osd_image,          rec_osd_volume_image,
    rec_osd_rec_image,     rec_osd_needs_present,  rec_osd_present_done,
    rec_launch_mark_open,  rec_launch_mark_close,  rec_launch_timing_snapshot,
    rec_stop_requested,
};

class ProcessHooks : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls.clear();
    g_next_mark = 0;
  }
};

// --- Empty table ---

// Both kinds of empty: no table at all, and a table with every entry null.
const PsxProcessHooks kAllNull = {};
const PsxProcessHooks *const kEmptyTables[] = {nullptr, &kAllNull};

TEST_F(ProcessHooks, EmptyTableAnswersNothingRecordedAndNothingToDraw) {
  using ImageFn = bool (*)(const uint32_t **, int32_t *, int32_t *);
  const ImageFn images[] = {psx_process_osd_image, psx_process_osd_volume_image, psx_process_osd_rec_image};
  for (const PsxProcessHooks *table : kEmptyTables) {
    SCOPED_TRACE(table ? "all entries null" : "no table");
    TableScope scope(table);
    EXPECT_EQ(psx_process_player_message_seq(), 0u);
    EXPECT_FALSE(psx_process_osd_needs_present());
    for (ImageFn image : images) {
      const uint32_t *pixels = kPixels;
      int32_t w = 9, h = 9;
      EXPECT_FALSE(image(&pixels, &w, &h));
      EXPECT_EQ(pixels, nullptr);
      EXPECT_EQ(w, 0);
      EXPECT_EQ(h, 0);
      EXPECT_FALSE(image(nullptr, nullptr, nullptr));
    }
    HostLaunchTimingSlot slot{};
    uint64_t total = 9, overwritten = 9;
    EXPECT_EQ(psx_process_launch_timing_snapshot(&slot, 1, &total, &overwritten), 0u);
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(overwritten, 0u);
    EXPECT_EQ(psx_process_launch_timing_snapshot(nullptr, 0, nullptr, nullptr), 0u);
    EXPECT_EQ(psx_process_stop_requested(), nullptr);
    // Dropped: nothing to show them, nothing to stop, no match to leave.
    psx_process_osd_push("dropped", 1000);
    psx_process_osd_present_done();
    psx_process_player_message_post("Title", "dropped");
    psx_process_start_message_box(1, "Title", "not shown", 0);
    psx_process_netplay_soft_exit("menu_quit");
    psx_process_shutdown_runtime();
    {
      LaunchTimingMark mark(HostLaunchStage::commit, "pkg", "feat");
      mark.set_success(true);
    }
  }
}

// Both JSON read-outs answer "null", cut to the buffer like the recorded ones.
TEST_F(ProcessHooks, EmptyTableJsonIsNullCutToTheBuffer) {
  struct Case {
    size_t size;
    const char *text;
    size_t written;
  };
  const Case cases[] = {{1, "", 0}, {3, "nu", 2}, {5, "null", 4}, {64, "null", 4}};
  using JsonFn = size_t (*)(char *, size_t);
  for (JsonFn json : {psx_process_start_refusal_json, psx_process_launcher_status_json}) {
    for (const PsxProcessHooks *table : kEmptyTables) {
      TableScope scope(table);
      for (const Case &c : cases) {
        char buffer[64];
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(json(buffer, c.size), c.written) << c.size;
        EXPECT_STREQ(buffer, c.text) << c.size;
      }
      char untouched[4] = {'x', 'x', 'x', '\0'};
      EXPECT_EQ(json(untouched, 0), 0u);
      EXPECT_STREQ(untouched, "xxx");
      EXPECT_EQ(json(nullptr, 16), 0u);
    }
  }
}

TEST_F(ProcessHooks, EmptyTableRefusalIsOnlyLogged) {
  TableScope scope(nullptr);
  ::testing::internal::CaptureStderr();
  psx_process_refuse_start("video_init", "Game window could not be opened", "no display", 3);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "kelvantor: start refused (video_init)\n");
}

// With no session to end, the exit flushes what standard output holds and
// ends the process with the status asked for.
TEST_F(ProcessHooks, EmptyTableSessionExitFlushesAndExits) {
  const std::string out_path = kelvantor::test::temp_path("process_hooks_exit_" + std::to_string(::getpid()));
  EXPECT_EXIT(
      {
        psx_process_hooks_set(nullptr);
        if (!std::freopen(out_path.c_str(), "w", stdout)) std::_Exit(99);
        std::setvbuf(stdout, nullptr, _IOFBF, 4096);
        std::fputs("pending output", stdout);
        psx_process_session_exit(7, "exit_after_ms");
      },
      ::testing::ExitedWithCode(7), "");
  std::ifstream in(out_path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "pending output");
  std::remove(out_path.c_str());
}

// --- Filled table ---

TEST_F(ProcessHooks, FilledTableForwardsEveryCallWithItsArguments) {
  TableScope scope(&kRecording);
  struct Case {
    const char *name;
    std::function<void()> call;
    const char *expected;
  };
  const Case cases[] = {
      {"netplay soft exit", [] { psx_process_netplay_soft_exit("menu_quit"); }, "netplay_soft_exit menu_quit"},
      {"shutdown", [] { psx_process_shutdown_runtime(); }, "shutdown_runtime"},
      {"refusal", [] { psx_process_refuse_start("video_init", "Window", "no display", 5); },
       "refuse_start video_init | Window | no display | 5"},
      {"player message", [] { psx_process_player_message_post("Disc Image Not Found", "path"); },
       "player_message_post Disc Image Not Found | path"},
      {"box allowed", [] { psx_process_start_message_box(1, "BIOS", "text", 0); }, "start_message_box 1 BIOS | text 0"},
      {"box information", [] { psx_process_start_message_box(0, "BIOS", "ready", 1); },
       "start_message_box 0 BIOS | ready 1"},
      {"osd message", [] { psx_process_osd_push("Rewind loaded", 1200); }, "osd_push Rewind loaded 1200"},
      {"osd present done", [] { psx_process_osd_present_done(); }, "osd_present_done"},
  };
  for (const Case &c : cases) {
    g_calls.clear();
    c.call();
    ASSERT_EQ(g_calls.size(), 1u) << c.name;
    EXPECT_EQ(g_calls[0], c.expected) << c.name;
  }
}

TEST_F(ProcessHooks, FilledTableHandsBackEveryResult) {
  TableScope scope(&kRecording);
  EXPECT_EQ(psx_process_player_message_seq(), 17u);
  EXPECT_TRUE(psx_process_osd_needs_present());

  char buffer[32];
  EXPECT_EQ(psx_process_start_refusal_json(buffer, sizeof buffer), 14u);
  EXPECT_STREQ(buffer, "{\"refusal\": 1}");
  EXPECT_EQ(psx_process_launcher_status_json(buffer, 8), std::strlen("{\"launcher\": 1}"));
  EXPECT_STREQ(buffer, "{\"launc");

  using ImageFn = bool (*)(const uint32_t **, int32_t *, int32_t *);
  const ImageFn images[] = {psx_process_osd_image, psx_process_osd_volume_image, psx_process_osd_rec_image};
  for (int i = 0; i < 3; ++i) {
    const uint32_t *pixels = nullptr;
    int32_t w = 0, h = 0;
    EXPECT_TRUE(images[i](&pixels, &w, &h)) << i;
    EXPECT_EQ(pixels, kPixels) << i;
    EXPECT_EQ(w, i + 1);
    EXPECT_EQ(h, 1);
  }

  HostLaunchTimingSlot slots[2] = {};
  uint64_t total = 0, overwritten = 0;
  EXPECT_EQ(psx_process_launch_timing_snapshot(slots, 2, &total, &overwritten), 1u);
  EXPECT_EQ(slots[0].sequence, 300u);
  EXPECT_EQ(slots[0].record.stage, 5u);
  EXPECT_EQ(total, 300u);
  EXPECT_EQ(overwritten, 44u);
  EXPECT_STREQ(psx_process_stop_requested(), "signal_sigterm");

  const std::vector<std::string> expected = {
      "player_message_seq", "osd_needs_present", "refusal 32", "launcher 8", "image 1", "image 2", "image 3",
      "snapshot 2", "stop_requested"};
  EXPECT_EQ(g_calls, expected);
}

TEST_F(ProcessHooks, FilledTableSessionExitIsTheHooks) {
  EXPECT_EXIT(
      {
        psx_process_hooks_set(&kRecording);
        psx_process_session_exit(5, "input_route");
      },
      ::testing::ExitedWithCode(42), "session_exit 5 input_route");
}

// Marks close innermost first with their own outcome; a mark closes through
// the table it opened on, and one opened on an empty table closes nowhere.
TEST_F(ProcessHooks, LaunchTimingMarksNestAndCloseWhereTheyOpened) {
  {
    TableScope scope(&kRecording);
    LaunchTimingMark outer(HostLaunchStage::disc_hash, "pkg", "feat");
    {
      LaunchTimingMark inner(HostLaunchStage::overlay_worker);
      inner.set_success(true);
    }
    LaunchTimingMark failed(HostLaunchStage::plugin_callback, "", "");
    failed.set_success(true);
    failed.set_success(false);
    psx_process_hooks_set(nullptr);  // closes below still reach the recording table
  }
  {
    TableScope scope(nullptr);
    LaunchTimingMark unrecorded(HostLaunchStage::commit, "late");
    psx_process_hooks_set(&kRecording);
    unrecorded.set_success(true);
  }
  const std::vector<std::string> expected = {
      "open 1 stage 3 pkg feat",
      "open 2 stage 11 (null) (null)",
      "close 2 1",
      "open 3 stage 14  ",
      "close 3 0",
      "close 1 0",
  };
  EXPECT_EQ(g_calls, expected);
}

// --- Callers below the program ---

TEST_F(ProcessHooks, RewindRefusalReachesTheOnScreenMessageHook) {
  TableScope scope(&kRecording);
  EXPECT_FALSE(psx_rewind_toggle());  // rewind was never configured in this program
  const std::vector<std::string> expected = {"osd_push Rewind is off — enable it in Settings 1800"};
  EXPECT_EQ(g_calls, expected);
}

TEST_F(ProcessHooks, ClosedWindowReachesTheSessionExitHook) {
  EXPECT_EXIT(
      {
        psx_process_hooks_set(&kRecording);
        host_loop_window_closed();
      },
      ::testing::ExitedWithCode(42), "session_exit 0 sdl_window_close");
}

}  // namespace
}  // namespace process_hooks_test
