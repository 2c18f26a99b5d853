// Committing the player's mod selection before the game starts: one commit
// call on a worker thread with progress, cancel and a result
// (LauncherModCommitJob), the decision whether a commit is needed on PLAY and
// at idle time (LauncherModPreparation), and the plain synchronous commit
// (mod_commit_launch). The launcher thread owns every record; the worker
// touches only the captured call, progress and status (under the lock), its
// result texts (before done) and the done and cancel flags.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "launcher/launcher_model.h"

struct LauncherModCommitJob {
  std::thread worker;
  std::atomic<bool> done{false};
  std::atomic<bool> cancel{false};
  std::mutex lock;
  float progress = -1.0f;
  char status[1024] = {};
  bool active = false;
  bool start_pending = false;
  bool ok = false;
  int (*commit)(void *, const char *) = nullptr;
  int (*commit_progress)(void *, const char *, TarvicLauncherCModProgress, void *) = nullptr;
  const char *(*error)(void *) = nullptr;
  void *context = nullptr;
  std::string path;
  char error_text[1024] = {};

  LauncherModCommitJob() = default;
  LauncherModCommitJob(const LauncherModCommitJob &) = delete;
  LauncherModCommitJob &operator=(const LauncherModCommitJob &) = delete;
  ~LauncherModCommitJob();

  bool queue(int (*commit_fn)(void *, const char *), const char *(*error_fn)(void *), void *ctx, const char *game_path,
             int (*progress_fn)(void *, const char *, TarvicLauncherCModProgress, void *));
  void start();
  // The report function handed to the provider's progress commit.
  static int report(void *job, float fraction, const char *text);
  // Progress and status as one copy taken under the lock.
  void snapshot(float *fraction, char *text, size_t size);
  // Asks a running commit to stop when it can (progress commits only) and
  // waits for its worker.
  void stop_and_join();

 private:
  void run();
};

struct LauncherModPreparation : LauncherModCommitJob {
  const TarvicLauncherCModProvider *last_provider = nullptr;
  std::string last_path;
  uintptr_t last_token = 0;
  bool recorded = false;
  bool launch_after_commit = false;
  bool failed = false;
  char message[1024] = {};

  // Result codes: 0 nothing to do, 1 ready, 2 a commit is queued or running,
  // 3 failed (message, or the job's error text when it is empty).
  int launch(const TarvicLauncherCModProvider *provider, bool in_game, const char *game_path);
  int request(const TarvicLauncherCModProvider *provider, const char *game_path, bool launch_after);
  int prepare_if_changed(const TarvicLauncherCModProvider *provider, bool in_game, const char *game_path);
  // The text a failure shows: the message, else the job's error text.
  const char *failure_text() const { return message[0] ? message : error_text; }

 private:
  bool take_token(const TarvicLauncherCModProvider *provider, uintptr_t *token);
  // Records provider, path and token, then asks the provider (result 3
  // when the token threw).
  int record_and_request(const TarvicLauncherCModProvider *provider, const char *game_path, uintptr_t token,
                         bool have_token, bool launch_after);
  void set_message(const char *text);
};

// The window loop's record: the preparation and the close-when-done flag.
struct LaunchCommitState : LauncherModPreparation {
  bool close_when_done = false;
};

// The loop's state while it runs (null otherwise); launch_play_now reaches
// the job only through it.
extern LaunchCommitState *s_launch_commit;

// The synchronous commit with the BIOS re-check; false with the reason in the
// model's message line.
bool mod_commit_launch(LauncherModel *model);

// The model's 256-byte message line that mod failures are shown in.
void launcher_mod_message_set(LauncherModel *model, const char *text);
