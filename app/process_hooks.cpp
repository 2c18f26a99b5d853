// The program's process hooks.
#include "app/process_hooks.h"

#include <string>

#include "app/command_line.h"
#include "app/launch_timing.h"
#include "app/runtime_resolve.h"
#include "app/session_shutdown.h"
#include "app/start_status.h"
#include "cdrom/disc_launch.h"
#include "core/process.h"
#include "debug/crash_trace.h"
#include "ui_ingame/host_osd.h"

namespace {

std::string hook_text(const char *text) { return text ? std::string(text) : std::string(); }

[[noreturn]] void hook_session_exit(int status, const char *origin) { psx_session_exit(status, origin); }

void hook_refuse_start(const char *code, const char *title, const char *message, uint32_t seq) {
  refuse_start(code, title, hook_text(message), seq);
}

void hook_player_message_post(const char *title, const char *text) {
  player_message_post(hook_text(title), hook_text(text));
}

void hook_start_message_box(int allowed, const char *title, const char *text, int information) {
  start_message_box(allowed != 0, hook_text(title), hook_text(text), information != 0);
}

void *hook_launch_mark_open(uint32_t stage, const char *name, const char *detail) {
  return new KelvantorV4::HostLaunchTimingScope(static_cast<KelvantorV4::HostLaunchStage>(stage), name, detail);
}

void hook_launch_mark_close(void *mark, int success) {
  auto *scope = static_cast<KelvantorV4::HostLaunchTimingScope *>(mark);
  scope->set_success(success != 0);
  delete scope;  // appends the record
}

const PsxProcessHooks kAppProcessHooks = {
    hook_session_exit,      netplay_soft_exit,      shutdown_runtime,
    hook_refuse_start,      player_message_seq,     hook_player_message_post,
    hook_start_message_box, psx_start_refusal_json, psx_start_launcher_status_json,
    host_osd_push,          host_osd_image,         host_osd_volume_image,
    host_osd_rec_image,     host_osd_needs_present, host_osd_present_done,
    hook_launch_mark_open,  hook_launch_mark_close, host_launch_timing_snapshot,
    psx_crash_trace_soft_exit_pending,
};

const DiscLaunchSettings kAppDiscLaunchSettings = {
    &g_headless,           &g_hidden_window, &s_start_interactive, &s_bios_exe_dir, &g_disc_metadata_roster,
    &g_route_disc_serials, &g_program_discs,
};

}  // namespace

void app_install_process_hooks() {
  psx_process_hooks_set(&kAppProcessHooks);
  disc_launch_set_settings(&kAppDiscLaunchSettings);
}
