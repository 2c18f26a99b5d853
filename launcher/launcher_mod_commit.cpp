// The mod commit job, the preparation decisions of PLAY and idle time, and
// the synchronous commit.
#include "launcher/launcher_mod_commit.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>

#include "launcher/launcher_media.h"

LaunchCommitState *s_launch_commit = nullptr;

namespace {

constexpr const char *kModFailed = "The mod operation failed.";

void copy_text(char *dst, size_t size, const char *src) {
  if (!dst || size == 0) return;
  std::snprintf(dst, size, "%s", src ? src : "");
}

const char *provider_error(const char *(*error)(void *), void *context) {
  const char *text = error ? error(context) : nullptr;
  return text && *text ? text : kModFailed;
}

const char *exception_text(const std::exception &e) {
  const char *what = e.what();
  return what && *what ? what : kModFailed;
}

}  // namespace

void launcher_mod_message_set(LauncherModel *model, const char *text) {
  if (model) copy_text(model->mod_message, sizeof model->mod_message, text);
}

LauncherModCommitJob::~LauncherModCommitJob() { stop_and_join(); }

bool LauncherModCommitJob::queue(int (*commit_fn)(void *, const char *), const char *(*error_fn)(void *), void *ctx,
                                 const char *game_path,
                                 int (*progress_fn)(void *, const char *, TarvicLauncherCModProgress, void *)) {
  if (!commit_fn || active) return false;
  try {
    path = game_path ? game_path : "";
  } catch (const std::exception &e) {
    copy_text(error_text, sizeof error_text, exception_text(e));
    return false;
  }
  commit = commit_fn;
  error = error_fn;
  context = ctx;
  commit_progress = progress_fn;
  cancel.store(false);
  {
    std::lock_guard<std::mutex> hold(lock);
    progress = -1.0f;
    std::memset(status, 0, sizeof status);
  }
  error_text[0] = '\0';
  ok = false;
  done.store(false);
  active = true;
  start_pending = true;
  return true;
}

void LauncherModCommitJob::start() {
  if (!start_pending) return;
  start_pending = false;
  try {
    worker = std::thread([this] { run(); });
  } catch (const std::exception &e) {
    copy_text(error_text, sizeof error_text, exception_text(e));
    ok = false;
    done.store(true);
  }
}

void LauncherModCommitJob::run() {
  bool result = false;
  try {
    int answer = commit_progress ? commit_progress(context, path.c_str(), &LauncherModCommitJob::report, this)
                                 : commit(context, path.c_str());
    result = answer != 0;
    if (!result) copy_text(error_text, sizeof error_text, provider_error(error, context));
  } catch (const std::exception &e) {
    result = false;
    copy_text(error_text, sizeof error_text, exception_text(e));
  } catch (...) {
    result = false;
    copy_text(error_text, sizeof error_text, "The mod operation raised an exception.");
  }
  ok = result;
  done.store(true);
}

int LauncherModCommitJob::report(void *user, float fraction, const char *text) {
  auto *job = static_cast<LauncherModCommitJob *>(user);
  if (!job || job->cancel.load()) return 0;
  {
    std::lock_guard<std::mutex> hold(job->lock);
    job->progress = (fraction >= 0.0f && fraction <= 1.0f) ? fraction : -1.0f;
    copy_text(job->status, sizeof job->status, text);
  }
  return job->cancel.load() ? 0 : 1;
}

void LauncherModCommitJob::snapshot(float *fraction, char *text, size_t size) {
  std::lock_guard<std::mutex> hold(lock);
  if (fraction) *fraction = progress;
  copy_text(text, size, status);
}

void LauncherModCommitJob::stop_and_join() {
  if (commit_progress) cancel.store(true);
  if (worker.joinable()) worker.join();
}

void LauncherModPreparation::set_message(const char *text) { copy_text(message, sizeof message, text); }

bool LauncherModPreparation::take_token(const TarvicLauncherCModProvider *provider, uintptr_t *token) {
  try {
    *token = provider->prepare_token(provider->context, provider);
    return true;
  } catch (const std::exception &e) {
    set_message(exception_text(e));
  } catch (...) {
    set_message("The mod preparation callback raised an exception.");
  }
  *token = 0;
  return false;
}

int LauncherModPreparation::launch(const TarvicLauncherCModProvider *provider, bool in_game, const char *game_path) {
  if (active) return 2;
  failed = false;
  message[0] = '\0';
  if (!provider || !provider->commit) return 1;
  if (!in_game && provider->prepare_supported) {
    if (provider->prepare && provider->prepare_token) {
      uintptr_t token = 0;
      const bool have = take_token(provider, &token);
      return record_and_request(provider, game_path, token, have, true);
    }
    launch_after_commit = true;
    return queue(provider->commit, provider->error, provider->context, game_path, provider->commit_with_progress) ? 2
                                                                                                                 : 3;
  }
  int answer = provider->commit(provider->context, game_path ? game_path : "");
  if (answer) return 1;
  set_message(provider_error(provider->error, provider->context));
  return 3;
}

int LauncherModPreparation::request(const TarvicLauncherCModProvider *provider, const char *game_path,
                                    bool launch_after) {
  message[0] = '\0';
  int answer = -1;
  try {
    answer = provider->prepare(provider->context, game_path ? game_path : "");
  } catch (const std::exception &e) {
    set_message(exception_text(e));
    failed = true;
    return 3;
  } catch (...) {
    set_message("The mod preparation callback raised an exception.");
    failed = true;
    return 3;
  }
  if (answer == 0) {
    launch_after_commit = launch_after;
    if (queue(provider->commit, provider->error, provider->context, game_path, provider->commit_with_progress))
      return 2;
    failed = true;
    return 3;
  }
  if (answer == 1) return 1;
  set_message(provider_error(provider->error, provider->context));
  failed = true;
  return 3;
}

int LauncherModPreparation::prepare_if_changed(const TarvicLauncherCModProvider *provider, bool in_game,
                                               const char *game_path) {
  if (!provider || in_game || active || !provider->prepare_supported || !provider->commit || !provider->prepare ||
      !provider->prepare_token || !game_path || !*game_path)
    return 0;
  if (failed && recorded && last_provider == provider && last_path == game_path) return 0;
  uintptr_t token = 0;
  const bool have = take_token(provider, &token);
  if (have && recorded && last_provider == provider && last_path == game_path && last_token == token) return 0;
  return record_and_request(provider, game_path, token, have, false);
}

int LauncherModPreparation::record_and_request(const TarvicLauncherCModProvider *provider, const char *game_path,
                                               uintptr_t token, bool have_token, bool launch_after) {
  try {
    last_path = game_path ? game_path : "";
  } catch (const std::exception &e) {
    set_message(exception_text(e));
    failed = true;
    return 3;
  }
  last_provider = provider;
  last_token = token;
  recorded = true;
  // A token that threw is recorded as null: the failure is not retried at
  // idle time for the same provider and path.
  failed = !have_token;
  if (failed) return 3;
  return request(provider, game_path, launch_after);
}

bool mod_commit_launch(LauncherModel *model) {
  if (!model) return true;
  const TarvicLauncherCModProvider *provider = model->mod_provider;
  if (provider && provider->commit) {
    const char *path = launcher_model_effective_rom_path(model);
    if (!provider->commit(provider->context, path ? path : "")) {
      launcher_mod_message_set(model, provider_error(provider->error, provider->context));
      return false;
    }
  }
  if (launcher_model_bios_applies(model) && model->bios_verify) {
    launcher_model_refresh_bios_status(model);
    if (!model->bios_ok) {
      launcher_mod_message_set(model, model->bios_message);
      return false;
    }
  }
  return true;
}
