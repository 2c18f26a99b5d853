// The launcher's BIOS status and change protocol, the first-run setup
// wizard, the gates of Play, Mods and setup, the launch state and the
// preparation jobs that run one at a time on a worker thread.
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "launcher/launcher_model.h"
#include "launcher/launcher_util.h"

namespace {

const char *text_or(const char *text, const char *fallback) { return empty_text(text) ? fallback : text; }

bool readable(const char *path) { return lm_file_readable(path) != 0; }

bool disc_title(const LauncherModel *m) { return m->system_profile && m->system_profile->verifies_media; }

// The job record: written by the worker and the progress callback, read by
// the poll, always under g_prep_lock.
struct PrepJob {
  LauncherModel *owner;
  char input_path[512];
  char output_path[512];
  char message[256];
  char progress_text[256];
  char toolchain_archive[512];
  float progress;
  int kind;
  int toolchain_mode;
  int ok;
  int done;
  int progress_updated;
  // The callbacks, copied at the start so the worker never reads the model.
  TarvicLauncherJobFn job_fn;
  TarvicLauncherPrepareDiscFn prepare_disc;
  TarvicLauncherEnsureToolchainFn ensure_toolchain;
  TarvicLauncherBiosPrepareFn bios_prepare;
};

PrepJob g_prep_job{};
std::mutex g_prep_lock;
// The worker is joinable: the launcher never exits or relaunches while a
// build is still writing its output.
std::thread g_prep_thread;
std::mutex g_prep_thread_lock;

void prep_progress_cb(PrepJob *job, float fraction, const char *text) {
  std::lock_guard<std::mutex> lock(g_prep_lock);
  job->progress = fraction;
  if (!empty_text(text)) copy_str(job->progress_text, sizeof job->progress_text, text);
  job->progress_updated = 1;
}

void job_progress(void *user, const char *text, float fraction) {
  prep_progress_cb(static_cast<PrepJob *>(user), fraction, text);
}

void bios_progress(void *ctx, float fraction, const char *text) {
  prep_progress_cb(static_cast<PrepJob *>(ctx), fraction, text);
}

void prep_thread_main(PrepJob *job) {
  int kind;
  char input[512], archive[512];
  int mode;
  PrepJob fns;
  {
    std::lock_guard<std::mutex> lock(g_prep_lock);
    job->output_path[0] = job->message[0] = '\0';
    job->ok = 0;
    kind = job->kind;
    mode = job->toolchain_mode;
    std::memcpy(input, job->input_path, sizeof input);
    std::memcpy(archive, job->toolchain_archive, sizeof archive);
    fns = *job;
  }
  char out[512] = {}, message[256] = {};
  int ok = 0;
  static const char *const kMissing[6] = {"No prepare callback.",         "No rebuild callback.",
                                          "No toolchain ensure callback.", "No PGO optimize callback.",
                                          "No FMV timing optimize callback.", "No BIOS prepare callback."};
  bool missing = false;
  switch (kind) {
    case 0:
      if (fns.job_fn) ok = fns.job_fn(input, out, sizeof out, message, sizeof message, job_progress, job);
      else if (fns.prepare_disc) ok = fns.prepare_disc(input, out, sizeof out, message, sizeof message);
      else missing = true;
      break;
    case 1:
    case 3:
    case 4:
      if (fns.job_fn) ok = fns.job_fn(input, out, sizeof out, message, sizeof message, job_progress, job);
      else missing = true;
      break;
    case 2:
      if (fns.ensure_toolchain)
        ok = fns.ensure_toolchain(mode, archive[0] ? archive : nullptr, message, sizeof message, job_progress, job);
      else missing = true;
      break;
    case 5:
      if (fns.bios_prepare) ok = fns.bios_prepare(input, message, sizeof message, bios_progress, job);
      else missing = true;
      break;
    default:
      missing = true;
  }
  out[sizeof out - 1] = message[sizeof message - 1] = '\0';
  std::lock_guard<std::mutex> lock(g_prep_lock);
  if (missing) copy_str(job->message, sizeof job->message, kMissing[kind >= 0 && kind < 6 ? kind : 0]);
  else copy_str(job->message, sizeof job->message, message);
  copy_str(job->output_path, sizeof job->output_path, out);
  job->ok = (!missing && ok) ? 1 : 0;
  job->done = 1;
}

bool job_busy(const LauncherModel *m) {
  if (m->job_running) return true;
  std::lock_guard<std::mutex> lock(g_prep_lock);
  return g_prep_job.owner != nullptr && !g_prep_job.done;
}

// Starts one job; the callbacks are the ones `kind` uses.
void start_job(LauncherModel *m, int kind, const char *input, const char *title, const char *status) {
  {
    std::lock_guard<std::mutex> lock(g_prep_thread_lock);
    if (g_prep_thread.joinable()) g_prep_thread.join();  // the previous worker has ended
  }
  {
    std::lock_guard<std::mutex> lock(g_prep_lock);
    g_prep_job = PrepJob{};
    g_prep_job.owner = m;
    g_prep_job.kind = kind;
    g_prep_job.progress = -1.0f;
    copy_str(g_prep_job.input_path, sizeof g_prep_job.input_path, input ? input : "");
    switch (kind) {
      case 0: g_prep_job.job_fn = m->prepare_generate; g_prep_job.prepare_disc = m->prepare_disc; break;
      case 1: g_prep_job.job_fn = m->rebuild_game; break;
      case 2: g_prep_job.ensure_toolchain = m->ensure_toolchain; break;
      case 3: g_prep_job.job_fn = m->pgo_optimize; break;
      case 4: g_prep_job.job_fn = m->fmv_timing_optimize; break;
      case 5: g_prep_job.bios_prepare = m->bios_prepare; break;
      default: break;
    }
    if (kind == 2) {
      const bool update = m->toolchain_update_available_flag && !m->toolchain_update_skipped;
      g_prep_job.toolchain_mode = m->toolchain_auto_download ? (update ? 2 : 1) : 0;
      if (!m->toolchain_auto_download)
        copy_str(g_prep_job.toolchain_archive, sizeof g_prep_job.toolchain_archive, m->toolchain_zip_path);
    }
  }
  m->job_running = 1;
  m->job_spinner = 0.0f;
  m->job_progress = -1.0f;
  m->job_error[0] = '\0';
  copy_str(m->job_title, sizeof m->job_title, title ? title : "");
  copy_str(m->job_status, sizeof m->job_status, status ? status : "");
  try {
    std::lock_guard<std::mutex> lock(g_prep_thread_lock);
    g_prep_thread = std::thread(prep_thread_main, &g_prep_job);
  } catch (const std::system_error &) {
    {
      std::lock_guard<std::mutex> lock(g_prep_lock);
      g_prep_job.owner = nullptr;
    }
    m->job_running = 0;
    m->job_status[0] = '\0';
    copy_str(m->job_error, sizeof m->job_error, "Failed to start prepare thread.");
  }
}

void reopen_wizard(LauncherModel *m) {
  if (m->regen_requested || m->setup_needs_generate) {
    m->setup_open = 1;
    m->setup_step = 1;
  }
  m->regen_requested = 0;
}

void commit_bios_change(LauncherModel *m) {
  if (!m->bios_uncommitted) return;
  m->bios_uncommitted = 0;
  m->bios_previous_path[0] = '\0';
  m->bios_pending_path[0] = '\0';
  lm_persist_setup_sidecars(m);
}

// The canonical absolute form of a path (the path made absolute when it does
// not resolve); false when it does not fit.
bool canonical_path(const char *path, char out[512]) {
  out[0] = '\0';
  if (empty_text(path)) return true;
  if (std::strlen(path) >= 512) return false;
  std::error_code ec;
  std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::path(path), ec);
  if (ec || p.empty()) p = std::filesystem::absolute(std::filesystem::path(path), ec).lexically_normal();
  const std::string s = p.empty() ? std::string(path) : p.string();
  if (s.size() >= 512) return false;
  copy_str(out, 512, s.c_str());
  return true;
}

// A BIOS path that does not fit is refused, never cut.
void refuse_long_path(LauncherModel *m) {
  copy_str(m->bios_message, sizeof m->bios_message, "That path is too long.");
  m->bios_rejected = 1;
}

void store_bios(LauncherModel *m, const char *canonical) {
  copy_str(m->settings.bios_path, sizeof m->settings.bios_path, canonical);
  m->bios_uncommitted = 0;
  m->bios_previous_path[0] = '\0';
  m->bios_pending_path[0] = '\0';
  launcher_model_refresh_bios_status(m);
  lm_persist_setup_sidecars(m);
}

void start_prepare_job(LauncherModel *m, const char *path, bool keep_title) {
  start_job(m, 0, path, "", text_or(m->generate_progress_label, "Preparing disc image…"));
  (void)keep_title;
}

void start_rebuild_job(LauncherModel *m, bool keep_title) {
  const std::string title = keep_title ? m->job_title : "";
  start_job(m, 1, m->rom_path, title.c_str(), text_or(m->rebuild_progress_label, "Building game…"));
}

void lm_bios_kick_generate(LauncherModel *m) {
  if (job_busy(m)) return;
  if (!m->offer_setup_flow) {
    lm_bios_revert_uncommitted(m);
    m->regen_requested = 0;
    return;
  }
  m->setup_open = 0;
  m->bios_confirm_pending = 0;
  m->bios_play_prompt = 0;
  if (m->bios_prepare && m->settings.bios_path[0]) {
    launcher_model_begin_bios_prepare(m);
    return;
  }
  if (m->offer_toolchain) {
    if (m->toolchain_is_ready && m->toolchain_is_ready()) m->toolchain_ready = 1;
    if (!m->toolchain_ready) {
      if (m->regen_requested || m->setup_needs_generate) {
        m->setup_open = 1;
        m->setup_step = 0;
      } else {
        lm_bios_revert_uncommitted(m);
      }
      m->regen_requested = 0;
      return;
    }
  }
  if (m->rom_present && (m->prepare_generate || m->prepare_disc)) {
    lm_persist_setup_sidecars(m);
    start_prepare_job(m, m->rom_path, false);
    return;
  }
  lm_bios_revert_uncommitted(m);
  m->setup_open = 1;
  m->setup_step = 1;
  m->regen_requested = 0;
}

// The effective path of every disc of a set of two or more, else empty.
int set_paths(const LauncherModel *m, const char *paths[LAUNCHER_MAX_DISCS]) {
  const int n = m->discs && m->disc_count >= 2 ? m->disc_count : 0;
  for (int i = 0; i < n; ++i) paths[i] = launcher_model_disc_path(m, i);
  return n;
}

}  // namespace

extern "C" {

// --- BIOS status ---

int launcher_model_bios_applies(const LauncherModel *m) { return m && m->offer_bios && !m->builtin_bios_in_use; }

int launcher_model_bundled_bios_offered(const LauncherModel *m) { return m && m->builtin_bios_offered; }

int launcher_model_setup_bios_blocks_generate(const LauncherModel *m) {
  return m && m->offer_bios && !m->builtin_bios_offered && !m->bios_ok && !m->bios_must_compile;
}

int launcher_model_bios_missing(const LauncherModel *m) {
  return m && m->offer_bios && !m->builtin_bios_in_use && !m->bios_ok;
}

void launcher_model_set_bios_path(LauncherModel *m, const char *path) {
  if (!m) return;
  char canonical[512];
  if (!canonical_path(path, canonical)) {
    refuse_long_path(m);
    return;
  }
  m->bios_confirm_pending = 0;
  store_bios(m, canonical);
}

void launcher_model_request_bios_path(LauncherModel *m, const char *path) {
  if (!m) return;
  char canonical[512];
  if (!canonical_path(path, canonical)) {
    refuse_long_path(m);
    return;
  }
  if (std::strcmp(canonical, m->settings.bios_path) == 0) return;
  TarvicLauncherCBiosVerify v;
  std::memset(&v, 0, sizeof v);
  bool answered = false;
  const bool asked = m->bios_check || m->bios_verify;
  if (m->bios_check) answered = m->bios_check(m->bios_check_ctx, canonical, m->rom_present ? m->rom_path : "", &v) != 0;
  else if (m->bios_verify) answered = m->bios_verify(canonical, &v) != 0;
  if (!asked) {
    store_bios(m, canonical);
    return;
  }
  if (!answered) {
    std::memset(&v, 0, sizeof v);
    v.must_compile = canonical[0] ? 1 : 0;
    copy_str(v.message, sizeof v.message, "BIOS verification failed.");
  }
  v.message[sizeof v.message - 1] = '\0';
  if (!canonical[0]) {
    store_bios(m, "");
    return;
  }
  if (!v.ok && !v.must_compile) {
    copy_str(m->bios_message, sizeof m->bios_message, text_or(v.message, "That file is not a usable BIOS."));
    m->bios_rejected = 1;
    return;
  }
  if (v.ok && !v.must_compile) {
    store_bios(m, canonical);
    return;
  }
  copy_str(m->bios_pending_path, sizeof m->bios_pending_path, canonical);
  const char *message = text_or(v.message,
                                "This retail BIOS is not compiled into the current build. Generate & rebuild to "
                                "add it (or Use OpenBIOS).");
  copy_str(m->bios_message, sizeof m->bios_message, message);
  if (m->setup_open) {
    if (!m->bios_uncommitted)
      copy_str(m->bios_previous_path, sizeof m->bios_previous_path, m->settings.bios_path);
    m->bios_uncommitted = 1;
    copy_str(m->settings.bios_path, sizeof m->settings.bios_path, canonical);
    const std::string kept = m->bios_message;
    launcher_model_refresh_bios_status(m);
    if (!m->bios_message[0]) copy_str(m->bios_message, sizeof m->bios_message, kept.c_str());
  } else {
    m->bios_confirm_pending = 1;
  }
}

void launcher_model_bios_confirm_accept(LauncherModel *m) {
  if (!m || job_busy(m)) return;
  m->bios_confirm_pending = 0;
  if (!m->bios_uncommitted) copy_str(m->bios_previous_path, sizeof m->bios_previous_path, m->settings.bios_path);
  copy_str(m->settings.bios_path, sizeof m->settings.bios_path, m->bios_pending_path);
  m->bios_uncommitted = 1;
  launcher_model_refresh_bios_status(m);
  lm_bios_kick_generate(m);
}

void launcher_model_bios_confirm_cancel(LauncherModel *m) {
  if (!m) return;
  m->bios_confirm_pending = 0;
  if (m->regen_requested) {
    m->regen_requested = 0;
    m->setup_open = 1;
  }
  launcher_model_refresh_bios_status(m);
}

void lm_bios_revert_uncommitted(LauncherModel *m) {
  if (!m || !m->bios_uncommitted) return;
  copy_str(m->settings.bios_path, sizeof m->settings.bios_path, m->bios_previous_path);
  m->bios_uncommitted = 0;
  m->bios_previous_path[0] = '\0';
  m->bios_pending_path[0] = '\0';
  launcher_model_refresh_bios_status(m);
  lm_persist_setup_sidecars(m);
}

int launcher_model_bios_blocks_play(const LauncherModel *m) {
  if (!m || !m->offer_bios || m->job_running) return 0;
  const bool file = m->rom_present && (readable(m->rom_path) || disc_title(m));
  if (!file || !m->settings.bios_path[0]) return 0;
  return m->bios_must_compile || (empty_text(m->bios_label) && !m->bios_ok);
}

void launcher_model_bios_play_prompt(LauncherModel *m) {
  if (m) m->bios_play_prompt = 1;
}

void launcher_model_bios_play_cancel(LauncherModel *m) {
  if (m) m->bios_play_prompt = 0;
}

void launcher_model_bios_play_use_openbios(LauncherModel *m) {
  if (!m) return;
  m->bios_play_prompt = 0;
  launcher_model_request_bios_path(m, "");
}

void launcher_model_bios_play_generate(LauncherModel *m) {
  if (!m || job_busy(m)) return;
  m->bios_play_prompt = 0;
  lm_bios_kick_generate(m);
}

int launcher_model_bios_prepare_available(const LauncherModel *m) {
  return m && m->offer_setup_flow && m->bios_prepare;
}

const char *launcher_model_bios_prepare_title(const LauncherModel *m) {
  return text_or(m ? m->bios_prepare_title : nullptr, "Prepare this BIOS");
}

const char *launcher_model_bios_prepare_note(const LauncherModel *m) {
  return text_or(m ? m->bios_prepare_note : nullptr,
                 "This BIOS is not part of the build yet. Preparing it compiles a backend from your own image on "
                 "this machine, once; no disc or rebuild is needed. Or switch back to OpenBIOS to play now.");
}

const char *launcher_model_bios_prepare_button(const LauncherModel *m) {
  return text_or(m ? m->bios_prepare_button : nullptr, "Prepare BIOS");
}

// --- Setup wizard ---

int launcher_model_setup_media_confirm_only(const LauncherModel *m) {
  return m && m->offer_setup_flow && !m->setup_needs_generate && (m->prepare_disc || m->prepare_generate);
}

int launcher_model_setup_needs_bios_regen(const LauncherModel *m) {
  return m && m->offer_setup_flow && m->offer_bios && m->settings.bios_path[0] && m->bios_must_compile;
}

const char *launcher_model_setup_bios_regen_blocker(const LauncherModel *m) {
  if (!launcher_model_setup_needs_bios_regen(m)) return nullptr;
  if (m->job_running) return "Wait for the current job to finish";
  if (m->bios_prepare) return nullptr;
  if (!m->prepare_disc && !m->prepare_generate) return "Generate is unavailable (project/SDK not found)";
  if (!m->rom_present || !readable(m->rom_path)) return "Select a disc image first";
  if (m->disc_count >= 2 && launcher_model_discs_ready_count(m) < m->disc_count)
    return "Locate every disc of the set first";
  if (disc_title(m) && (m->disc_check.verdict == 0 || m->disc_check.verdict == 3)) return "Disc image not accepted";
  return nullptr;
}

int launcher_model_can_start_bios_regen(const LauncherModel *m) {
  return launcher_model_setup_needs_bios_regen(m) && !launcher_model_setup_bios_regen_blocker(m);
}

void launcher_model_setup_start_bios_regen(LauncherModel *m) {
  if (!launcher_model_can_start_bios_regen(m)) return;
  if (m->setup_open) m->regen_requested = 1;
  lm_bios_kick_generate(m);
}

int launcher_model_can_finish_setup(const LauncherModel *m) {
  if (!m || m->job_running || !m->rom_present) return 0;
  if (m->offer_bios && !m->bios_ok) return 0;
  if (m->disc_count >= 2 && launcher_model_discs_ready_count(m) < m->disc_count) return 0;
  if (m->setup_needs_generate && !m->setup_media_ready) return 0;
  if (disc_title(m)) {
    if (m->disc_check.verdict != 1 && m->disc_check.verdict != 2) return 0;
    if (m->netplay_offered && !m->disc_check.fingerprint[0]) return 0;
    if (m->disc_check.layout_strict && !m->disc_check.layout_accepted) return 0;
  }
  return 1;
}

void launcher_model_finish_setup(LauncherModel *m) {
  if (!launcher_model_can_finish_setup(m)) return;
  lm_persist_setup_sidecars(m);
  m->setup_open = 0;
  m->job_status[0] = '\0';
  m->job_error[0] = '\0';
}

int launcher_model_can_advance_toolchain(const LauncherModel *m) {
  if (!m) return 0;
  if (!m->offer_toolchain) return 1;
  if (m->job_running) return 0;
  if (m->toolchain_ready && (!m->toolchain_update_available_flag || m->toolchain_update_skipped)) return 1;
  return m->toolchain_auto_download || m->toolchain_zip_path[0];
}

void launcher_model_skip_toolchain_update(LauncherModel *m) {
  if (!m || !m->offer_toolchain || !m->toolchain_ready || !m->toolchain_update_available_flag) return;
  m->toolchain_update_skipped = 1;
  m->setup_step = 1;
  m->job_error[0] = '\0';
  copy_str(m->job_status, sizeof m->job_status, "Keeping current toolchain — continue with BIOS and disc.");
}

int launcher_model_disc_refused_by_setup(const LauncherModel *m) {
  return m && m->rom_present && m->setup_disc_refused && m->disc_check.verdict == 3;
}

// --- Gates and launch ---

int launcher_model_can_open_mods(const LauncherModel *m) {
  if (!m || m->regional_handoff || m->job_running) return 0;
  if (disc_title(m)) return m->rom_present && (m->disc_check.verdict == 1 || m->disc_check.verdict == 2);
  return 1;
}

int launcher_model_can_launch(const LauncherModel *m) {
  if (!m || m->job_running || !m->rom_present || !readable(m->rom_path)) return 0;
  if (m->offer_rom_patch && m->settings.rom_patch_enabled && !m->settings.rom_patch_path[0]) return 0;
  if (disc_title(m) && m->disc_check.verdict != 1 && m->disc_check.verdict != 2) return 0;
  if (launcher_model_rom_has_fingerprint(m) && !launcher_model_rom_verified(m)) return 0;
  if (m->offer_bios && !m->bios_ok) return 0;
  return 1;
}

int launcher_model_netplay_disc_ok(const LauncherModel *m) {
  if (!m || !m->netplay_offered) return 0;
  if (!disc_title(m)) return 1;
  return m->rom_present && (m->disc_check.verdict == 1 || m->disc_check.verdict == 2) &&
         m->disc_check.fingerprint[0];
}

void launcher_model_launch_request(LauncherModel *m) {
  if (m && m->launch_state == 0) m->launch_state = 1;
}

int launcher_model_launch_announced(const LauncherModel *m) { return m && m->launch_state != 0; }

int launcher_model_launch_due(LauncherModel *m) {
  if (!m) return 0;
  if (m->launch_state == 1) {
    m->launch_state = 2;
    return 0;
  }
  if (m->launch_state == 2 && m->pending_action == 0) {
    m->launch_state = 3;
    return 1;
  }
  return 0;
}

void launcher_model_launch_finish(LauncherModel *m, int ok) {
  if (m) m->launch_state = ok ? 3 : 0;
}

// --- Jobs ---

void launcher_model_start_prepare_disc(LauncherModel *m, const char *path) {
  if (!m || job_busy(m) || (!m->prepare_generate && !m->prepare_disc) || empty_text(path)) return;
  if (std::strcmp(path, m->rom_path) != 0) launcher_model_set_rom(m, path);
  lm_persist_setup_sidecars(m);
  start_prepare_job(m, path, false);
}

void launcher_model_begin_bios_prepare(LauncherModel *m) {
  if (!m || job_busy(m) || !m->bios_prepare || !m->settings.bios_path[0]) return;
  start_job(m, 5, m->settings.bios_path, text_or(m->bios_prepare_title, "Prepare this BIOS"),
            text_or(m->bios_prepare_progress_label, "Compiling your BIOS for this build…"));
}

void launcher_model_start_rebuild(LauncherModel *m) {
  if (!m || job_busy(m) || !m->rebuild_game) return;
  if (!m->rom_present) {
    copy_str(m->job_error, sizeof m->job_error, "Select a ROM before rebuilding.");
    return;
  }
  start_rebuild_job(m, false);
}

void launcher_model_request_pgo_optimize(LauncherModel *m) {
  if (m && !job_busy(m) && m->pgo_optimize) m->pgo_confirm_pending = 1;
}

void launcher_model_pgo_confirm_cancel(LauncherModel *m) {
  if (m) m->pgo_confirm_pending = 0;
}

void launcher_model_pgo_confirm_accept(LauncherModel *m) {
  if (!m || job_busy(m) || !m->pgo_optimize) return;
  m->pgo_confirm_pending = 0;
  if (!m->rom_present) {
    copy_str(m->job_error, sizeof m->job_error, "Select a disc image before optimizing FMV.");
    return;
  }
  start_job(m, 3, m->rom_path, "Optimize FMV Playback",
            text_or(m->pgo_progress_label, "Optimizing FMV (instrument → train → rebuild)…"));
}

void launcher_model_request_fmv_timing_optimize(LauncherModel *m) {
  if (m && !job_busy(m) && m->fmv_timing_optimize) m->fmv_timing_confirm_pending = 1;
}

void launcher_model_fmv_timing_confirm_cancel(LauncherModel *m) {
  if (m) m->fmv_timing_confirm_pending = 0;
}

void launcher_model_fmv_timing_confirm_accept(LauncherModel *m) {
  if (!m || job_busy(m) || !m->fmv_timing_optimize) return;
  m->fmv_timing_confirm_pending = 0;
  if (!m->rom_present) {
    copy_str(m->job_error, sizeof m->job_error, "Select a disc image before applying FMV timing.");
    return;
  }
  start_job(m, 4, m->rom_path, "Apply FMV Timing Opt",
            text_or(m->fmv_timing_progress_label, "Regenerating sources and rebuilding…"));
}

void launcher_model_start_ensure_toolchain(LauncherModel *m) {
  if (!m || job_busy(m)) return;
  if (!m->offer_toolchain) {
    m->toolchain_ready = 1;
    m->setup_step = 1;
    return;
  }
  const bool update = m->toolchain_update_available_flag && !m->toolchain_update_skipped;
  bool accept = m->toolchain_ready && !update;
  if (!m->toolchain_ready && !update && m->toolchain_is_ready && m->toolchain_is_ready()) accept = true;
  if (accept) {
    m->toolchain_ready = 1;
    m->setup_step = 1;
    m->job_error[0] = '\0';
    copy_str(m->job_status, sizeof m->job_status, "Using existing portable toolchain.");
    return;
  }
  if (!m->ensure_toolchain) {
    copy_str(m->job_error, sizeof m->job_error, "Toolchain install is not available in this build.");
    return;
  }
  if (!m->toolchain_auto_download && !m->toolchain_zip_path[0]) {
    copy_str(m->job_error, sizeof m->job_error, "Select a cmake-clang-v1 toolchain zip, or enable automatic download.");
    return;
  }
  const char *status = !m->toolchain_auto_download ? "Installing toolchain from zip…"
                       : update                    ? "Downloading toolchain update…"
                                                   : "Downloading portable cmake/clang…";
  start_job(m, 2, "", update ? "Updating build tools…" : "Installing build tools…", status);
}

void launcher_model_poll_prepare_disc(LauncherModel *m) {
  if (!m || !m->job_running) return;
  m->job_spinner += 0.02f;
  if (m->job_spinner > 1.0f) m->job_spinner = 0.0f;
  int kind, ok;
  char output[512], message[256];
  {
    std::lock_guard<std::mutex> lock(g_prep_lock);
    if (g_prep_job.owner != m) return;
    if (g_prep_job.progress_updated) {
      if (g_prep_job.progress >= 0.0f) m->job_progress = g_prep_job.progress;
      if (g_prep_job.progress_text[0]) copy_str(m->job_status, sizeof m->job_status, g_prep_job.progress_text);
      g_prep_job.progress_updated = 0;
    }
    if (!g_prep_job.done) return;
    kind = g_prep_job.kind;
    ok = g_prep_job.ok;
    std::memcpy(output, g_prep_job.output_path, sizeof output);
    std::memcpy(message, g_prep_job.message, sizeof message);
    g_prep_job.owner = nullptr;
  }
  m->job_running = 0;
  m->job_progress = -1.0f;
  switch (kind) {
    case 5:
      m->job_title[0] = '\0';
      if (ok) {
        commit_bios_change(m);
        launcher_model_refresh_bios_status(m);
        m->job_error[0] = '\0';
        copy_str(m->job_status, sizeof m->job_status, text_or(m->bios_prepare_done_label, "BIOS ready."));
      } else {
        lm_bios_revert_uncommitted(m);
        m->job_status[0] = '\0';
        copy_str(m->job_error, sizeof m->job_error, text_or(message, "BIOS prepare failed."));
      }
      reopen_wizard(m);
      break;
    case 2:
      m->job_title[0] = '\0';
      if (!ok) {
        m->job_status[0] = '\0';
        copy_str(m->job_error, sizeof m->job_error, text_or(message, "Toolchain install failed."));
      } else {
        m->toolchain_ready = 1;
        m->toolchain_update_available_flag = 0;
        m->toolchain_update_skipped = 0;
        m->setup_step = 1;
        m->job_error[0] = '\0';
        copy_str(m->job_status, sizeof m->job_status, "Build tools ready — continue with BIOS and disc.");
      }
      break;
    case 0:
      if (!ok || !output[0]) {
        lm_bios_revert_uncommitted(m);
        m->job_status[0] = '\0';
        const std::string error = text_or(message, "Disc prepare failed.");
        reopen_wizard(m);
        const bool was_refused = m->disc_check.verdict == 3;
        const bool flag = m->setup_disc_refused;
        run_verify(m);
        const bool now = m->disc_check.verdict == 3;
        m->setup_disc_refused = now && (!was_refused || flag);
        copy_str(m->job_error, sizeof m->job_error, error.c_str());
      } else {
        launcher_model_set_rom(m, output);
        m->job_error[0] = '\0';
        if (m->rebuild_after_generate && m->rebuild_game) {
          copy_str(m->job_status, sizeof m->job_status,
                   text_or(m->generate_done_label, "Sources ready — starting build…"));
          start_rebuild_job(m, true);
        } else {
          commit_bios_change(m);
          m->regen_requested = 0;
          m->setup_media_ready = 1;
          copy_str(m->job_status, sizeof m->job_status, text_or(m->generate_done_label, "Disc ready."));
        }
      }
      break;
    default: {
      const int i = kind == 3 ? 1 : kind == 4 ? 2 : 0;
      static const char *const kDone[3] = {"Build complete.", "FMV optimize complete.", "FMV timing applied."};
      static const char *const kRestart[3] = {"Build complete — restarting…", "FMV optimize complete — restarting…",
                                              "FMV timing applied — restarting…"};
      static const char *const kFail[3] = {"Rebuild failed.", "FMV optimize failed.", "FMV timing apply failed."};
      const char *labels[3] = {m->rebuild_done_label, m->pgo_done_label, m->fmv_timing_done_label};
      if (ok && output[0]) {
        copy_str(m->setup_output_path, sizeof m->setup_output_path, output);
        commit_bios_change(m);
        m->regen_requested = 0;
        lm_persist_setup_sidecars(m);
        m->setup_media_ready = 1;
        copy_str(m->job_status, sizeof m->job_status, text_or(labels[i], kDone[i]));
        m->job_error[0] = '\0';
        if (m->relaunch_after_build) {
          copy_str(m->job_status, sizeof m->job_status, kRestart[i]);
          m->pending_action = 3;
        }
      } else {
        lm_bios_revert_uncommitted(m);
        m->job_status[0] = '\0';
        copy_str(m->job_error, sizeof m->job_error, text_or(message, kFail[i]));
        reopen_wizard(m);
      }
      break;
    }
  }
}

void launcher_model_job_join(void) {
  std::lock_guard<std::mutex> lock(g_prep_thread_lock);
  if (g_prep_thread.joinable()) g_prep_thread.join();
}

void lm_persist_setup_sidecars(LauncherModel *m) {
  if (!m) return;
  std::string disc = m->rom_present ? m->rom_path : "";
  const char *paths[LAUNCHER_MAX_DISCS] = {};
  const int n = set_paths(m, paths);
  if (n >= 2) {
    std::string joined;
    bool any = false;
    for (int i = 0; i < n; ++i) {
      if (i) joined += '\n';
      joined += paths[i];
      if (readable(paths[i])) any = true;
    }
    if (any && joined.size() < 4160) disc = joined;
  }
  const std::string bios = m->offer_bios ? m->settings.bios_path : "";
  const char *rom_name = empty_text(m->rom_sidecar_name) ? "rom.cfg" : m->rom_sidecar_name;
  const struct {
    const char *name;
    const std::string &text;
  } files[3] = {{rom_name, m->rom_present ? disc.substr(0, disc.find('\n')) : std::string()},
                {"disc.cfg", disc},
                {"bios.cfg", bios}};
  if (!m->host_keeps_sidecars) {
    for (const auto &f : files) lm_write_sidecar_in_dir("", f.name, f.text.c_str());
    const std::string exe = launcher_exe_dir();
    if (!exe.empty())
      for (const auto &f : files) lm_write_sidecar_in_dir(exe.c_str(), f.name, f.text.c_str());
    if (m->setup_output_path[0]) {
      std::string dir = m->setup_output_path;
      const size_t slash = dir.rfind('/');
      dir = slash == std::string::npos ? std::string() : dir.substr(0, slash);
      if (!dir.empty() && dir.size() < 1024)
        for (const auto &f : files) lm_write_sidecar_in_dir(dir.c_str(), f.name, f.text.c_str());
    }
  }
  if (n >= 2 && m->persist_setup_discs) {
    TarvicLauncherCDisc rows[LAUNCHER_MAX_DISCS];
    for (int i = 0; i < n; ++i) rows[i] = TarvicLauncherCDisc{{launcher_model_disc_number(m, i)}, nullptr, paths[i]};
    m->persist_setup_discs(m->persist_setup_ctx, rows, n, bios.c_str());
  } else if (m->persist_setup) {
    m->persist_setup(m->persist_setup_ctx, m->rom_present ? m->rom_path : "", bios.c_str());
  }
}

}  // extern "C"
