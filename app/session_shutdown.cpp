#include "app/session_shutdown.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/session.h"
#include "app/session_hidden_gl.h"
#include "app/session_netplay.h"
#include "core/cpu_state.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "debug/crash_trace.h"
#include "debug/freeze_dump.h"
#include "debug/server_transport.h"
#include "devices/memcard.h"
#include "host/audio_pump.h"
#include "host/frame_diag.h"
#include "host/host_pause.h"
#include "host/host_window.h"
#include "host/overlay_host.h"
#include "host/present_cadence.h"
#include "host/replay_host.h"
#include "mods/game_options.h"
#include "netplay/netplay.h"
#include "netplay/netplay_policy.h"
#include "modules/autocompile.h"
#include "modules/overlay_autocapture.h"
#include "modules/overlay_capture.h"
#include "state/replay_session.h"
#include "state/rewind.h"

namespace {

SessionExitFn s_exit_hook = nullptr;
bool s_handlers_registered = false;

uint32_t read_word(const CPUState &cpu, uint32_t address) {
  return cpu.read_word ? cpu.read_word(address) : psx_read_word(address);
}

void exit_game_options() { game_options_save_now(); }
void exit_memcards() { memcard_flush_all(); }

}  // namespace

void shutdown_runtime() {
  // A match ends first (its peers hear the BYE); then the rewind history,
  // the debug server, the memory cards, the hidden OpenGL context of
  // --headless-opengl, and in a windowed run the audio device and the game
  // window (closing it stops the render thread).
  psx_netplay_shutdown();
  netplay_overlay_unpin();
  // Run-time overlays: the compile child ends, automatic capture stops, the
  // capture writers drain and one last snapshot is written.
  autocompile_shutdown();
  overlay_autocapture_shutdown();
  // A replay being recorded is written; a playback ends, giving the cards
  // and settings back.
  replay_session_shutdown();
  replay_overlay_unpin_if_idle();
  overlay_capture_wait_pending();
  psx_rewind_shutdown();
  debug_server_shutdown();
  memcard_flush_all();
  session_close_hidden_gl();
  // The audio device and its ring, then the presenter and the game window
  // close before the exit handlers run.
  host_audio_close();
  // The in-game menu lets go of the window before it closes.
  tarvic_overlay_detach();
  host_window_close();
  std::fflush(stdout);
  std::fflush(stderr);
}

void teardown_game_session_keep_lobby() {
  // The replay session ends (a recording is written) and its digest thread
  // stops; then what the next session makes again goes: rewind history,
  // the cards flushed, the audio device, the in-game menu, the renderer and
  // the window with the players' devices. SDL itself, the debug server, the
  // exit handlers and the settings stay for the next session. A match that
  // is still up ends first.
  psx_netplay_shutdown();
  netplay_overlay_unpin();
  replay_session_shutdown();
  replay_overlay_unpin_if_idle();
  replay_digest_thread_join();
  psx_rewind_shutdown();
  memcard_flush_all();
  host_audio_close();
  tarvic_overlay_detach();
  // A pause held when the request came (a menu's loop) ends with the game.
  while (psx_host_pause_depth() > 0) psx_host_pause_pop();
  freeze_heartbeat_set_paused(0);
  host_window_close();
  session_close_hidden_gl();
  psx_clear_return_to_lobby();
  std::fflush(stdout);
  std::fflush(stderr);
}

void netplay_soft_exit(const char *origin) {
  // Without a rollback core no boot digest mismatch is ever pending, so a
  // lost peer stays a lost peer.
  const char *reason = origin && *origin ? origin : nullptr;
  const char *sentence = reason ? netplay_exit_reason_text(reason) : nullptr;
  g_netplay_exit_reason_text = sentence ? sentence : "";
  psx_crash_trace_set_exit_origin(reason ? reason : "");
  if (g_netplay_vsync_forced_off) {
    g_netplay_vsync_forced_off = 0;
    apply_present_cadence();
  }
  psx_netplay_shutdown();
  netplay_overlay_unpin();
  if (g_netplay_from_lobby) {
    std::printf("kelvantor: netplay ended (%s) — returning to lobby\n", reason ? reason : "?");
    std::fflush(stdout);
    psx_request_return_to_lobby();
    return;
  }
  // The reason code for logs and the tools that read them, then the
  // player's sentence.
  std::printf("kelvantor: netplay ended (%s)\n", reason ? reason : "?");
  if (sentence) std::printf("kelvantor: %s\n", sentence);
  psx_session_exit(0, reason ? reason : "netplay_soft_exit");
}

void psx_session_exit(int status, const char *origin) {
  // A run cut short by PSX_EXIT_AFTER_MS still says what compiled code did.
  if (origin && std::strcmp(origin, "exit_after_ms") == 0) session_report_compiled_code();
  std::fflush(stdout);
  psx_crash_trace_set_exit_origin(origin);
  shutdown_runtime();
  if (s_exit_hook) s_exit_hook(status);
  std::exit(status);
}

SessionExitFn session_exit_set_hook(SessionExitFn fn) {
  const SessionExitFn old = s_exit_hook;
  s_exit_hook = fn;
  return old;
}

void session_register_exit_handlers() {
  if (s_handlers_registered) return;
  s_handlers_registered = true;
  std::atexit(exit_memcards);
  std::atexit(exit_game_options);
}

bool write_exit_trace(const char *path, const CPUState &cpu) {
  std::string text;
  char line[160];
  auto add = [&](const char *format, auto... args) {
    std::snprintf(line, sizeof line, format, args...);
    text += line;
  };
  add("{\n  \"final_pc\": \"0x%08X\",\n  \"final_ra\": \"0x%08X\",\n  \"final_sp\": \"0x%08X\",\n", cpu.pc,
      cpu.gpr[31], cpu.gpr[29]);
  // The function-trace ring is not part of this build: its sequence is 0 and
  // the tail is empty.
  add("  \"fntrace_seq\": %llu,\n  \"tail\": [\n", 0ULL);
  text += "  ],\n  \"stack\": [\n";
  const uint32_t base = (cpu.gpr[29] & ~3u) - 64u;
  for (uint32_t i = 0; i < 40; ++i) {
    const uint32_t addr = base + 4u * i;
    add("    {\"addr\":\"0x%08X\",\"val\":\"0x%08X\"}%s\n", addr, read_word(cpu, addr), i + 1 < 40 ? "," : "");
  }
  text += "  ]\n}\n";
  // Written beside the file and renamed over it: a reader never sees half.
  return psx::atomic_write_file(path, text, nullptr);
}
