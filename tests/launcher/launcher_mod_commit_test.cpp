// The mod commit job and the preparation decisions with fake providers: the
// worker, progress reports, cancel, failures and exceptions, idle
// preparation and its retry rule, and the synchronous commit. Also built
// under ThreadSanitizer (tests/tsan/launcher_pages.cmake).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "launcher/launcher_mod_commit.h"

namespace {

// A provider whose answers a test scripts; it counts its calls.
struct CommitFake {
  TarvicLauncherCModProvider p{};
  int commit_answer = 1;
  int prepare_answer = 0;
  uintptr_t token = 1;
  const char *error_text = nullptr;
  enum Throw { kNone, kStd, kEmptyStd, kForeign } commit_throws = kNone, prepare_throws = kNone, token_throws = kNone;
  std::atomic<int> commits{0};
  int prepares = 0, tokens = 0;
  std::string last_path;
  // Progress commit: reports and, when gated, waits until released.
  float report_value = 0.5f;
  const char *report_text = "Building disc";
  std::atomic<int> report_answer{-1};
  std::mutex gate_lock;
  std::condition_variable gate_cv;
  bool gate = false, released = false;

  CommitFake() {
    p.context = this;
    p.commit = [](void *ctx, const char *path) {
      CommitFake *f = static_cast<CommitFake *>(ctx);
      f->commits++;
      f->last_path = path;
      f->wait_gate();
      f->maybe_throw(f->commit_throws);
      return f->commit_answer;
    };
    p.error = [](void *ctx) { return static_cast<CommitFake *>(ctx)->error_text; };
  }
  void with_preparation() {
    p.prepare_supported = 1;
    p.prepare = [](void *ctx, const char *) {
      CommitFake *f = static_cast<CommitFake *>(ctx);
      f->prepares++;
      f->maybe_throw(f->prepare_throws);
      return f->prepare_answer;
    };
    p.prepare_token = [](void *ctx, const TarvicLauncherCModProvider *) {
      CommitFake *f = static_cast<CommitFake *>(ctx);
      f->tokens++;
      f->maybe_throw(f->token_throws);
      return f->token;
    };
  }
  void with_progress() {
    p.commit_with_progress = [](void *ctx, const char *path, TarvicLauncherCModProgress report, void *user) {
      CommitFake *f = static_cast<CommitFake *>(ctx);
      f->commits++;
      f->last_path = path;
      f->report_answer = report(user, f->report_value, f->report_text);
      f->wait_gate();
      // A cancelled commit is told so by its next report.
      if (report(user, 1.0f, "done") == 0) return 0;
      f->maybe_throw(f->commit_throws);
      return f->commit_answer;
    };
  }
  void wait_gate() {
    std::unique_lock<std::mutex> hold(gate_lock);
    gate_cv.wait(hold, [&] { return !gate || released; });
  }
  void release() {
    {
      std::lock_guard<std::mutex> hold(gate_lock);
      released = true;
    }
    gate_cv.notify_all();
  }
  static void maybe_throw(Throw t) {
    switch (t) {
      case kStd: throw std::runtime_error("disk full");
      case kEmptyStd: throw std::runtime_error("");
      case kForeign: throw 42;
      default: break;
    }
  }
};

// Runs a started job to its end the way the window loop does.
void finish(LauncherModCommitJob &job) {
  job.start();
  while (!job.done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  job.worker.join();
  job.active = false;
}

TEST(LauncherModCommit, PlayWithoutCommitOrPreparationSupport) {
  LauncherModPreparation prep;
  EXPECT_EQ(prep.launch(nullptr, false, "/d.cue"), 1);
  TarvicLauncherCModProvider empty{};
  EXPECT_EQ(prep.launch(&empty, false, "/d.cue"), 1) << "no commit: launch without mods work";
  struct Case {
    int answer;
    const char *error;
    int result;
    const char *message;
  } cases[] = {{1, nullptr, 1, ""},
               {0, "Bad archive", 3, "Bad archive"},
               {0, "", 3, "The mod operation failed."},
               {0, nullptr, 3, "The mod operation failed."}};
  for (const Case &c : cases) {
    CommitFake f;
    f.commit_answer = c.answer;
    f.error_text = c.error;
    EXPECT_EQ(prep.launch(&f.p, false, "/d.cue"), c.result);
    EXPECT_STREQ(prep.message, c.message);
    EXPECT_EQ(f.commits.load(), 1) << "committed on the calling thread";
    EXPECT_FALSE(prep.active);
    EXPECT_EQ(f.last_path, "/d.cue");
  }
  // In game the commit is synchronous even with preparation support.
  CommitFake f;
  f.with_preparation();
  EXPECT_EQ(prep.launch(&f.p, true, nullptr), 1);
  EXPECT_EQ(f.prepares, 0);
  EXPECT_EQ(f.last_path, "");
}

TEST(LauncherModCommit, PrepareAnswersDecideTheQueue) {
  struct Case {
    int prepare;
    int result;
    bool queued;
  } cases[] = {{1, 1, false}, {0, 2, true}, {2, 3, false}, {-1, 3, false}};
  for (const Case &c : cases) {
    CommitFake f;
    f.with_preparation();
    f.prepare_answer = c.prepare;
    f.error_text = "Resource missing";
    LauncherModPreparation prep;
    EXPECT_EQ(prep.launch(&f.p, false, "/d.cue"), c.result) << c.prepare;
    EXPECT_EQ(prep.active, c.queued);
    EXPECT_EQ(prep.start_pending, c.queued);
    if (c.queued) {
      EXPECT_TRUE(prep.launch_after_commit);
      EXPECT_EQ(f.commits.load(), 0) << "no thread before start";
      EXPECT_EQ(prep.launch(&f.p, false, "/d.cue"), 2) << "already running";
      finish(prep);
      EXPECT_TRUE(prep.ok);
      EXPECT_EQ(f.commits.load(), 1);
    }
    if (c.result == 3) EXPECT_STREQ(prep.failure_text(), "Resource missing");
  }
  // Support without prepare or token: the commit is queued directly.
  CommitFake f;
  f.p.prepare_supported = 1;
  LauncherModPreparation prep;
  EXPECT_EQ(prep.launch(&f.p, false, "/d.cue"), 2);
  EXPECT_TRUE(prep.launch_after_commit);
  finish(prep);
  EXPECT_TRUE(prep.ok);
}

TEST(LauncherModCommit, WorkerFailuresAndExceptions) {
  struct Case {
    int answer;
    const char *error;
    CommitFake::Throw throws;
    const char *text;
  } cases[] = {
      {0, "Out of space", CommitFake::kNone, "Out of space"},
      {0, nullptr, CommitFake::kNone, "The mod operation failed."},
      {1, nullptr, CommitFake::kStd, "disk full"},
      {1, nullptr, CommitFake::kEmptyStd, "The mod operation failed."},
      {1, nullptr, CommitFake::kForeign, "The mod operation raised an exception."},
  };
  for (const Case &c : cases) {
    CommitFake f;
    f.commit_answer = c.answer;
    f.error_text = c.error;
    f.commit_throws = c.throws;
    f.p.prepare_supported = 1;
    LauncherModPreparation prep;
    ASSERT_EQ(prep.launch(&f.p, false, "/d.cue"), 2);
    finish(prep);
    EXPECT_FALSE(prep.ok);
    EXPECT_STREQ(prep.error_text, c.text);
    EXPECT_STREQ(prep.failure_text(), c.text) << "an empty message shows the job's text";
  }
}

TEST(LauncherModCommit, PreparationCallbackExceptionsNeverEscape) {
  struct Case {
    CommitFake::Throw token, prepare;
    const char *text;
  } cases[] = {
      {CommitFake::kStd, CommitFake::kNone, "disk full"},
      {CommitFake::kForeign, CommitFake::kNone, "The mod preparation callback raised an exception."},
      {CommitFake::kNone, CommitFake::kEmptyStd, "The mod operation failed."},
      {CommitFake::kNone, CommitFake::kForeign, "The mod preparation callback raised an exception."},
  };
  for (const Case &c : cases) {
    CommitFake f;
    f.with_preparation();
    f.token_throws = c.token;
    f.prepare_throws = c.prepare;
    LauncherModPreparation prep;
    EXPECT_EQ(prep.launch(&f.p, false, "/d.cue"), 3);
    EXPECT_STREQ(prep.message, c.text);
    EXPECT_TRUE(prep.failed);
    EXPECT_FALSE(prep.active);
    // The same failure is not retried at idle time.
    const int prepares = f.prepares, tokens = f.tokens;
    EXPECT_EQ(prep.prepare_if_changed(&f.p, false, "/d.cue"), 0);
    EXPECT_EQ(f.prepares, prepares);
    EXPECT_EQ(f.tokens, tokens);
  }
}

TEST(LauncherModCommit, ProgressReportsAreBounded) {
  LauncherModCommitJob job;
  struct Case {
    float in, stored;
    const char *text, *status;
  } cases[] = {{0.25f, 0.25f, "Step", "Step"},
               {0.0f, 0.0f, nullptr, ""},
               {1.0f, 1.0f, "x", "x"},
               {1.5f, -1.0f, "big", "big"},
               {-0.2f, -1.0f, "neg", "neg"},
               {std::numeric_limits<float>::quiet_NaN(), -1.0f, "nan", "nan"}};
  for (const Case &c : cases) {
    EXPECT_EQ(LauncherModCommitJob::report(&job, c.in, c.text), 1);
    float fraction = 0;
    char status[1024];
    job.snapshot(&fraction, status, sizeof status);
    EXPECT_EQ(fraction, c.stored) << c.in;
    EXPECT_STREQ(status, c.status);
  }
  const std::string long_text(3000, 'a');
  LauncherModCommitJob::report(&job, 0.5f, long_text.c_str());
  EXPECT_EQ(std::strlen(job.status), 1023u);
  job.cancel.store(true);
  EXPECT_EQ(LauncherModCommitJob::report(&job, 0.9f, "late"), 0);
  EXPECT_STRNE(job.status, "late") << "a cancelled report stores nothing";
  EXPECT_EQ(job.progress, 0.5f);
}

TEST(LauncherModCommit, QueueRefusesWithoutCommitOrWhileActive) {
  LauncherModCommitJob job;
  EXPECT_FALSE(job.queue(nullptr, nullptr, nullptr, "/d", nullptr));
  CommitFake f;
  EXPECT_TRUE(job.queue(f.p.commit, f.p.error, &f, nullptr, nullptr));
  EXPECT_EQ(job.path, "");
  EXPECT_EQ(job.progress, -1.0f);
  EXPECT_FALSE(job.queue(f.p.commit, f.p.error, &f, "/other", nullptr));
  finish(job);
  EXPECT_TRUE(job.ok);
  // A finished job queues again with fresh status.
  LauncherModCommitJob::report(&job, 0.5f, "old");
  EXPECT_TRUE(job.queue(f.p.commit, f.p.error, &f, "/d", nullptr));
  EXPECT_EQ(job.status[0], '\0');
  EXPECT_FALSE(job.done.load());
  finish(job);
}

TEST(LauncherModCommit, CancelWhileRunningEndsInACancelledCommit) {
  CommitFake f;
  f.with_progress();
  f.gate = true;
  f.p.prepare_supported = 1;
  LauncherModPreparation prep;
  ASSERT_EQ(prep.launch(&f.p, false, "/d.cue"), 2);
  prep.start();
  // The first report lands while the worker waits at the gate.
  while (f.report_answer.load() < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(f.report_answer.load(), 1);
  float fraction = 0;
  char status[64];
  prep.snapshot(&fraction, status, sizeof status);
  EXPECT_EQ(fraction, 0.5f);
  EXPECT_STREQ(status, "Building disc");
  prep.cancel.store(true);
  f.release();
  while (!prep.done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  prep.worker.join();
  EXPECT_FALSE(prep.ok) << "the commit saw the cancel through its report";
}

TEST(LauncherModCommit, DestroyingARunningJobCancelsAndWaits) {
  CommitFake f;
  f.with_progress();
  f.gate = true;
  std::thread releaser;
  {
    LaunchCommitState state;
    s_launch_commit = &state;
    ASSERT_TRUE(state.queue(f.p.commit, f.p.error, &f, "/d.cue", f.p.commit_with_progress));
    state.start();
    while (f.report_answer.load() < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    releaser = std::thread([&f] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      f.release();
    });
    s_launch_commit = nullptr;
  }  // the destructor sets cancel and joins
  releaser.join();
  EXPECT_EQ(f.commits.load(), 1);
}

TEST(LauncherModCommit, IdlePreparationRules) {
  CommitFake f;
  f.with_preparation();
  f.prepare_answer = 0;
  LauncherModPreparation prep;
  // Nothing to do without a path, in game, or without support.
  EXPECT_EQ(prep.prepare_if_changed(&f.p, false, ""), 0);
  EXPECT_EQ(prep.prepare_if_changed(&f.p, false, nullptr), 0);
  EXPECT_EQ(prep.prepare_if_changed(&f.p, true, "/a.cue"), 0);
  EXPECT_EQ(prep.prepare_if_changed(nullptr, false, "/a.cue"), 0);
  EXPECT_EQ(f.tokens, 0);
  // A change queues a commit that does not start the game.
  EXPECT_EQ(prep.prepare_if_changed(&f.p, false, "/a.cue"), 2);
  EXPECT_FALSE(prep.launch_after_commit);
  EXPECT_EQ(prep.prepare_if_changed(&f.p, false, "/a.cue"), 0) << "the job is active";
  finish(prep);
  EXPECT_TRUE(prep.ok);
  EXPECT_EQ(prep.prepare_if_changed(&f.p, false, "/a.cue"), 0) << "nothing changed";
  f.token = 2;
  f.prepare_answer = 1;
  EXPECT_EQ(prep.prepare_if_changed(&f.p, false, "/a.cue"), 1) << "a new selection already prepared";
  // A failed idle preparation is not retried for the same file, even with a
  // new token; another file or PLAY retries.
  f.prepare_answer = 5;
  f.token = 3;
  EXPECT_EQ(prep.prepare_if_changed(&f.p, false, "/a.cue"), 3);
  const int prepares = f.prepares;
  f.token = 4;
  EXPECT_EQ(prep.prepare_if_changed(&f.p, false, "/a.cue"), 0);
  EXPECT_EQ(f.prepares, prepares);
  f.prepare_answer = 1;
  EXPECT_EQ(prep.prepare_if_changed(&f.p, false, "/b.cue"), 1) << "another path retries";
  f.prepare_answer = 5;
  f.token = 9;
  EXPECT_EQ(prep.prepare_if_changed(&f.p, false, "/b.cue"), 3);
  f.prepare_answer = 1;
  EXPECT_EQ(prep.launch(&f.p, false, "/b.cue"), 1) << "PLAY clears the failure and tries again";
  EXPECT_FALSE(prep.failed);
}

TEST(LauncherModCommit, SynchronousCommitWritesTheMessageLine) {
  std::unique_ptr<LauncherModel> m(new LauncherModel());
  EXPECT_TRUE(mod_commit_launch(nullptr));
  EXPECT_TRUE(mod_commit_launch(m.get())) << "no provider";
  CommitFake f;
  m->mod_provider = &f.p;
  std::snprintf(m->rom_path, sizeof m->rom_path, "%s", "/games/d.cue");
  EXPECT_TRUE(mod_commit_launch(m.get()));
  EXPECT_EQ(f.last_path, "/games/d.cue");
  f.commit_answer = 0;
  const std::string long_error(600, 'e');
  f.error_text = long_error.c_str();
  EXPECT_FALSE(mod_commit_launch(m.get()));
  EXPECT_EQ(std::strlen(m->mod_message), 255u) << "the 256-byte message line";
  f.error_text = nullptr;
  EXPECT_FALSE(mod_commit_launch(m.get()));
  EXPECT_STREQ(m->mod_message, "The mod operation failed.");
}

}  // namespace
