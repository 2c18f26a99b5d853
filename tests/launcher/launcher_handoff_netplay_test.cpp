// The netplay hand-off of an outside front end: the launch record's size
// limits, each failure's reason on the ".status" answer (always valid JSON),
// and a success that copies the launch into the settings, clears the mods
// for the match and leaves no variable behind. No window is opened.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "launcher/launcher.h"
#include "support/saved_env.h"

namespace fs = std::filesystem;

namespace {

// The fake lobby client: what it answers and what it was asked.
struct HandoffLobby {
  int ingest_result = 0;
  std::string ingest_reason;
  int fill_result = 1;
  int fill_valid = 1;
  const char *last_error = nullptr;
  std::string ingested;
  int cleared = 0;
};

struct HandoffMods {
  int commit_result = 1;
  std::string committed;
  int calls = 0;
};

HandoffLobby *g_handoff_lobby = nullptr;
HandoffMods *g_handoff_mods = nullptr;

int ingest(void *, const char *text, char *reason, size_t reason_size) {
  g_handoff_lobby->ingested = text;
  std::snprintf(reason, reason_size, "%s", g_handoff_lobby->ingest_reason.c_str());
  return g_handoff_lobby->ingest_result;
}

int fill(void *, TarvicLauncherCNetplayLaunch *out) {
  out->valid = g_handoff_lobby->fill_valid;
  out->local_slot = 1;
  out->session_id = 4242;
  out->host_relay = 0x5a;  // the last field: the record is copied whole
  return g_handoff_lobby->fill_result;
}

void clear_pending(void *) { ++g_handoff_lobby->cleared; }
const char *last_error(void *) { return g_handoff_lobby->last_error; }

int commit_netplay(void *, const char *disc) {
  ++g_handoff_mods->calls;
  g_handoff_mods->committed = disc;
  return g_handoff_mods->commit_result;
}

class NetplayHandoff : public ::testing::Test {
 public:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kv_np_handoff_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    record_ = (dir_ / "launch.json").string();
    g_handoff_lobby = &lobby_;
    g_handoff_mods = &mods_;
    table_.context = this;
    table_.ingest_launch = ingest;
    table_.fill_launch = fill;
    table_.clear_launch_pending = clear_pending;
    table_.last_error = last_error;
    provider_.context = this;
    provider_.commit_netplay = commit_netplay;
    info_.netplay = &table_;
    info_.mod_provider = &provider_;
    std::memset(&settings_, 0, sizeof settings_);
  }
  void TearDown() override {
    g_handoff_lobby = nullptr;
    g_handoff_mods = nullptr;
    if (!HasFailure()) fs::remove_all(dir_);
  }

  void write_record(const std::string &text) { std::ofstream(record_, std::ios::binary) << text; }

  int run(const char *initial = "/discs/game.cue") {
    setenv("TARVIC_NETPLAY_LAUNCH", record_.c_str(), 1);
    std::memset(out_, 0x7f, sizeof out_);
    out_[sizeof out_ - 1] = '\0';
    return tarvic_launcher_run_window("T", &settings_, &info_, nullptr, initial, out_, sizeof out_);
  }

  nlohmann::json status() {
    std::ifstream in(record_ + ".status", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    status_text_ = ss.str();
    return nlohmann::json::parse(status_text_);  // throws on invalid JSON or UTF-8
  }

  kelvantor::test::SavedEnv env_{"TARVIC_NETPLAY_LAUNCH"};
  fs::path dir_;
  std::string record_;
  std::string status_text_;
  HandoffLobby lobby_;
  HandoffMods mods_;
  TarvicLauncherCNetplayCallbacks table_{};
  TarvicLauncherCModProvider provider_{};
  TarvicLauncherCGameInfo info_{};
  TarvicLauncherCSettings settings_;
  char out_[256];
};

TEST_F(NetplayHandoff, SuccessCopiesTheLaunchCommitsModsAndAnswersOk) {
  write_record("{\"handoff_launch\":{}}");
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(lobby_.ingested, "{\"handoff_launch\":{}}");
  EXPECT_EQ(settings_.netplay_launch.valid, 1);
  EXPECT_EQ(settings_.netplay_launch.session_id, 4242u);
  EXPECT_EQ(settings_.netplay_launch.local_slot, 1);
  EXPECT_EQ(settings_.netplay_launch.host_relay, 0x5a);
  EXPECT_EQ(mods_.calls, 1);
  EXPECT_EQ(mods_.committed, "/discs/game.cue");
  EXPECT_EQ(lobby_.cleared, 1);
  EXPECT_STREQ(out_, "/discs/game.cue");
  EXPECT_EQ(std::getenv("TARVIC_NETPLAY_LAUNCH"), nullptr);
  const nlohmann::json j = status();
  EXPECT_EQ(status_text_, "{\"ok\":true}\n");
  EXPECT_EQ(j["ok"], true);
}

TEST_F(NetplayHandoff, RecordSizeLimits) {
  struct Case {
    size_t size;
    bool accepted;
  } cases[] = {{4194304, true}, {4194305, false}, {0, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    write_record(std::string(c.size, ' '));
    std::memset(&settings_, 0, sizeof settings_);
    const int r = run();
    const nlohmann::json j = status();
    if (c.accepted) {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(lobby_.ingested.size(), c.size);
      EXPECT_EQ(j["ok"], true);
    } else {
      EXPECT_EQ(r, 1);
      EXPECT_EQ(j["ok"], false);
      EXPECT_EQ(j["why"], "the launch record " + record_ + " is empty or too large");
      EXPECT_EQ(settings_.netplay_launch.valid, 0);
    }
  }
}

TEST_F(NetplayHandoff, EveryFailureAnswersWithItsReasonAndLeavesTheSettingsAlone) {
  struct Case {
    const char *name;
    void (*arrange)(NetplayHandoff *);
    std::string why;
  };
  const Case cases[] = {
      {"no table", [](NetplayHandoff *t) { t->info_.netplay = nullptr; },
       "this build of the game cannot start a match it did not negotiate itself; update the game"},
      {"no fill", [](NetplayHandoff *t) { t->table_.fill_launch = nullptr; },
       "this build of the game cannot start a match it did not negotiate itself; update the game"},
      {"unreadable", [](NetplayHandoff *t) { fs::remove(t->record_); }, "cannot read the launch record %s"},
      {"a folder", [](NetplayHandoff *t) {
         fs::remove(t->record_);
         fs::create_directory(t->record_);
       },
       "cannot read the launch record %s"},
      {"a FIFO, never opened for reading", [](NetplayHandoff *t) {
         fs::remove(t->record_);
         ASSERT_EQ(mkfifo(t->record_.c_str(), 0600), 0);
       },
       "cannot read the launch record %s"},
      {"refused, no reason", [](NetplayHandoff *t) { t->lobby_.ingest_result = 3; },
       "the game refused the launch record"},
      {"refused with reason", [](NetplayHandoff *t) {
         t->lobby_.ingest_result = 1;
         t->lobby_.ingest_reason = "room is full";
       },
       "room is full"},
      {"not settled", [](NetplayHandoff *t) { t->lobby_.fill_result = 0; }, "the game could not settle the match"},
      {"invalid launch", [](NetplayHandoff *t) {
         t->lobby_.fill_valid = 0;
         t->lobby_.last_error = "host left";
       },
       "the game could not settle the match: host left"},
      {"empty last error", [](NetplayHandoff *t) {
         t->lobby_.fill_result = 0;
         t->lobby_.last_error = "";
       },
       "the game could not settle the match"},
      {"mods", [](NetplayHandoff *t) { t->mods_.commit_result = 0; },
       "the game's mods could not be cleared for the match"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    lobby_ = HandoffLobby{};
    mods_ = HandoffMods{};
    info_.netplay = &table_;
    table_.fill_launch = fill;
    std::error_code ec;
    fs::remove_all(record_, ec);
    write_record("{}");
    c.arrange(this);
    std::memset(&settings_, 0, sizeof settings_);
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(settings_.netplay_launch.valid, 0);
    EXPECT_EQ(lobby_.cleared, 0);
    EXPECT_EQ(std::string(out_)[0], '\x7f') << "the out path is left untouched";
    EXPECT_EQ(std::getenv("TARVIC_NETPLAY_LAUNCH"), nullptr);
    std::string why = c.why;
    if (why.find("%s") != std::string::npos) why.replace(why.find("%s"), 2, record_);
    const nlohmann::json j = status();
    EXPECT_EQ(j["ok"], false);
    EXPECT_EQ(j["why"], why);
  }
}

TEST_F(NetplayHandoff, ReasonWithNewlineQuoteAndBadUtf8StillParses) {
  lobby_.ingest_result = 1;
  lobby_.ingest_reason = "bad\nline \"quoted\" back\\slash \xff end \xc3\xa9";
  write_record("{}");
  EXPECT_EQ(run(), 1);
  const nlohmann::json j = status();
  EXPECT_EQ(j["ok"], false);
  // Controls and spaces become spaces, the invalid byte U+FFFD, valid UTF-8
  // stays.
  EXPECT_EQ(j["why"], "bad line \"quoted\" back\\slash \xef\xbf\xbd end \xc3\xa9");
  EXPECT_NE(status_text_.find("\\\"quoted\\\""), std::string::npos);
}

TEST_F(NetplayHandoff, StatusFileNeedsARecordPath) {
  handoff_status(nullptr, 0, "x");
  handoff_status("", 0, "x");
  EXPECT_FALSE(fs::exists(".status"));
  handoff_status(record_.c_str(), 0, nullptr);
  EXPECT_EQ(status()["why"], "");
}

}  // namespace
