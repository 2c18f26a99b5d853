// Cover art: serial and URL rules, the picture check, the synchronous fetch
// and the background job over fake fetchers, and the curl routine's own
// limits (missing tool, a tool that never exits).
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cover_fixtures.h"
#include "launcher/launcher_cover.h"
#include "launcher_fixture.h"
#include "launcher_test_util.h"

namespace {

using launcher_test::lexists;
using launcher_test::Scratch;
using launcher_test::slurp;

struct TemplateGuard {
  std::string saved = launcher_cover_url_template();
  explicit TemplateGuard(const char *t) { EXPECT_EQ(launcher_cover_set_url_template(t), 1); }
  ~TemplateGuard() { launcher_cover_set_url_template(saved.c_str()); }
};

TEST(CoverSerial, NormalisationTable) {
  const struct {
    const char *text;
    const char *out;
  } cases[] = {
      {"SLUS_012.34", "SLUS-01234"}, {"slus-01234", "SLUS-01234"}, {"SLUS01234", "SLUS-01234"},
      {"scES_123.45", "SCES-12345"}, {"SLUS-1234", nullptr},       {"SLUS-012345", nullptr},
      {"SLUS-01.234", nullptr},      {"SLU-01234", nullptr},       {"SLUS--01234", nullptr},
      {"SLUS-012.3.4", nullptr},     {"SLUS-01234 ", nullptr},     {"", nullptr},
      {"12345-SLUS", nullptr},       {"SLUS_012..34", nullptr},
  };
  for (const auto &c : cases) {
    char out[16] = "untouched";
    const int ok = launcher_cover_serial(c.text, out);
    EXPECT_EQ(ok, c.out ? 1 : 0) << c.text;
    if (c.out) {
      EXPECT_STREQ(out, c.out) << c.text;
    }
  }
  EXPECT_EQ(launcher_cover_serial(nullptr, nullptr), 0);
}

TEST(CoverUrl, RuleTable) {
  const std::string long_ok = "https://" + std::string(151, 'a');  // 159 characters
  const struct {
    std::string url;
    int ok;
  } cases[] = {
      {"https://covers.test/SLUS-01234.jpg", 1},
      {"https://a", 1},
      {"https://", 0},
      {"http://covers.test/x.jpg", 0},
      {"https://covers.test:443/x.jpg", 0},
      {"https://covers.test/x.jpg?y=1", 0},
      {"https://covers.test/a%20b.jpg", 0},
      {"https://covers.test/a b.jpg", 0},
      {"https://user@host/x.jpg", 0},
      {"HTTPS://covers.test/x.jpg", 0},
      {long_ok, 1},
      {long_ok + "a", 0},
  };
  for (const auto &c : cases) EXPECT_EQ(launcher_cover_url_allowed(c.url.c_str()), c.ok) << c.url;
  EXPECT_EQ(launcher_cover_url_allowed(nullptr), 0);
}

TEST(CoverUrl, TemplateSettingAndFit) {
  TemplateGuard t("https://covers.test/%s.jpg");
  char buf[64];
  ASSERT_EQ(launcher_cover_url("slus_012.34", buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "https://covers.test/SLUS-01234.jpg");
  char small[20] = "junk";
  EXPECT_EQ(launcher_cover_url("SLUS-01234", small, sizeof small), 0);
  EXPECT_STREQ(small, "");
  std::strcpy(buf, "junk");
  EXPECT_EQ(launcher_cover_url("SLUS-1234", buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
  // Templates of another form are refused and the current one stays.
  for (const char *bad : {"http://covers.test/%s.jpg", "https://covers.test/%s.png", "https://covers.test/x.jpg",
                          "https://covers.test:8443/%s.jpg", "https://covers.test/%s/%s.jpg",
                          "https://covers.test/%d.jpg", "https://covers.test/%n%s.jpg"})
    EXPECT_EQ(launcher_cover_set_url_template(bad), 0) << bad;
  EXPECT_STREQ(launcher_cover_url_template(), "https://covers.test/%s.jpg");
  // The build's default has the same form.
}

TEST(CoverUrl, BuildDefaultKeepsTheRule) {
  const std::string def = launcher_cover_url_template();
  std::string probe = def;
  probe.replace(probe.find("%s"), 2, "ABCD-12345");
  EXPECT_EQ(launcher_cover_url_allowed(probe.c_str()), 1);
  EXPECT_EQ(def.substr(def.size() - 4), ".jpg");
}

TEST(CoverCheck, PictureTable) {
  Scratch s;
  using namespace cover_test;
  const struct {
    const char *name;
    std::string bytes;
    int ok, w, h;
  } cases[] = {
      {"baseline jpeg", jpeg(500, 700), 1, 500, 700},
      {"extended jpeg", jpeg(64, 64, 0xC1), 1, 64, 64},
      {"progressive jpeg", jpeg(4096, 300, 0xC2), 1, 4096, 300},
      {"grey jpeg", jpeg(300, 300, 0xC0, 1), 1, 300, 300},
      {"lossless jpeg", jpeg(300, 300, 0xC3), 0, 0, 0},
      {"arithmetic jpeg", jpeg(300, 300, 0xC9), 0, 0, 0},
      {"jpeg 5000 wide", jpeg(5000, 300), 0, 0, 0},
      {"jpeg 63 high", jpeg(300, 63), 0, 0, 0},
      {"jpeg five components", jpeg(300, 300, 0xC0, 5), 0, 0, 0},
      {"png", png(256, 256), 1, 256, 256},
      {"png 32x32", png(32, 32), 0, 0, 0},
      {"png 4097", png(4097, 100), 0, 0, 0},
      {"png huge", png(0x80000000u, 100), 0, 0, 0},
      {"small file", png(256, 256, 100), 0, 0, 0},
      {"html", "<html><body>Not found</body></html>" + std::string(2000, ' '), 0, 0, 0},
      {"jpeg without frame", std::string("\xFF\xD8\xFF\xD9", 4) + std::string(2000, '\0'), 0, 0, 0},
  };
  for (const auto &c : cases) {
    const std::string p = s.file("pic", c.bytes);
    int w = -1, h = -1;
    EXPECT_EQ(launcher_cover_check_file(p.c_str(), &w, &h), c.ok) << c.name;
    EXPECT_EQ(w, c.w) << c.name;
    EXPECT_EQ(h, c.h) << c.name;
  }
  // A segment running past the file, and a file over 8 MiB.
  std::string cut = jpeg(300, 300);
  cut.resize(1100);
  cut[4] = '\x10';  // comment length 0x10B0, past the end
  EXPECT_EQ(launcher_cover_check_file(s.file("cut", cut).c_str(), nullptr, nullptr), 0);
  std::string big = png(256, 256);
  big.resize(LAUNCHER_COVER_MAX_BYTES + 1);
  EXPECT_EQ(launcher_cover_check_file(s.file("big", big).c_str(), nullptr, nullptr), 0);
  EXPECT_EQ(launcher_cover_check_file(s.dir.c_str(), nullptr, nullptr), 0);
  EXPECT_EQ(launcher_cover_check_file(nullptr, nullptr, nullptr), 0);
}

// A fetcher answering from a table by URL; it records every URL asked.
struct FakeSource {
  struct Answer {
    int result;
    std::string body;
  };
  std::map<std::string, Answer> answers;
  std::vector<std::string> asked;
  static int fetch(void *ctx, const char *url, const char *part) {
    auto *self = static_cast<FakeSource *>(ctx);
    self->asked.push_back(url);
    auto it = self->answers.find(url);
    if (it == self->answers.end()) return LAUNCHER_FETCH_404;
    if (!it->second.body.empty()) std::ofstream(part, std::ios::binary) << it->second.body;
    return it->second.result;
  }
};

TEST(CoverFetch, OutcomeTable) {
  TemplateGuard t("https://covers.test/%s.jpg");
  const std::string good = cover_test::jpeg(400, 400);
  const std::string html = "<html>" + std::string(3000, 'x') + "</html>";
  const struct {
    const char *name;
    std::vector<const char *> serials;
    std::map<std::string, FakeSource::Answer> answers;
    int state;
    size_t attempts;
    const char *result;
  } cases[] = {
      {"saved", {"SLUS_012.34"}, {{"https://covers.test/SLUS-01234.jpg", {0, good}}}, 2, 1, "SLUS-01234"},
      {"same serial twice tried once", {"SLUS_012.34", "SLUS-01234"}, {}, 3, 1, ""},
      {"404 everywhere", {"SLUS-01234", "SCUS-94455"}, {}, 3, 2, ""},
      {"server error", {"SLUS-01234"}, {{"https://covers.test/SLUS-01234.jpg", {2, ""}}}, 4, 1, ""},
      {"html page", {"SLUS-01234"}, {{"https://covers.test/SLUS-01234.jpg", {0, html}}}, 5, 1, ""},
      {"second serial saves",
       {"SLUS-01234", "SCUS-94455"},
       {{"https://covers.test/SLUS-01234.jpg", {0, html}}, {"https://covers.test/SCUS-94455.jpg", {0, good}}},
       2,
       2,
       "SCUS-94455"},
      {"picture wins over failure",
       {"SLUS-01234", "SCUS-94455"},
       {{"https://covers.test/SLUS-01234.jpg", {2, ""}}, {"https://covers.test/SCUS-94455.jpg", {0, html}}},
       5,
       2,
       ""},
      {"no tool stops", {"SLUS-01234", "SCUS-94455"}, {{"https://covers.test/SLUS-01234.jpg", {3, ""}}}, 7, 1, ""},
      {"no valid serial", {"bad", "SLUS-1234"}, {}, 6, 0, ""},
      {"empty list", {}, {}, 6, 0, ""},
  };
  for (const auto &c : cases) {
    Scratch s;
    const std::string target = (s.dir / "cover.jpg").string();
    std::ofstream(target) << "old";
    FakeSource src;
    src.answers = c.answers;
    char result[16] = "junk";
    const int state = launcher_cover_fetch_sync(c.serials.data(), static_cast<int>(c.serials.size()), target.c_str(),
                                                FakeSource::fetch, &src, result);
    EXPECT_EQ(state, c.state) << c.name;
    EXPECT_EQ(src.asked.size(), c.attempts) << c.name;
    EXPECT_STREQ(result, c.result) << c.name;
    EXPECT_EQ(slurp(target), c.state == 2 ? good : "old") << c.name;
    EXPECT_FALSE(lexists(target + ".part")) << c.name;
  }
}

TEST(CoverFetch, TargetRules) {
  FakeSource src;
  const char *serials[] = {"SLUS-01234"};
  char result[16];
  EXPECT_EQ(launcher_cover_fetch_sync(serials, 1, nullptr, FakeSource::fetch, &src, result), 8);
  EXPECT_EQ(launcher_cover_fetch_sync(serials, 1, "", FakeSource::fetch, &src, result), 8);
  const std::string long_target(1025, 'a');
  EXPECT_EQ(launcher_cover_fetch_sync(serials, 1, long_target.c_str(), FakeSource::fetch, &src, result), 8);
  EXPECT_TRUE(src.asked.empty());
  EXPECT_EQ(launcher_cover_job_start(serials, 1, long_target.c_str(), FakeSource::fetch, &src), 0);
  // A target whose folder is missing: the picture arrives but cannot be
  // saved; nothing is left behind.
  TemplateGuard t("https://covers.test/%s.jpg");
  Scratch s;
  src.answers["https://covers.test/SLUS-01234.jpg"] = {0, cover_test::jpeg(300, 300)};
  const std::string target = (s.dir / "cover.jpg").string();
  std::filesystem::create_directory(target);  // the target is a folder
  EXPECT_EQ(launcher_cover_fetch_sync(serials, 1, target.c_str(), FakeSource::fetch, &src, result), 8);
  EXPECT_FALSE(lexists(target + ".part"));
  EXPECT_TRUE(std::filesystem::is_directory(target));
  EXPECT_STREQ(launcher_cover_state_text(8), "The cover could not be saved in the game folder.");
}

TEST(CoverFetch, StateTexts) {
  const char *texts[] = {"",
                         "Fetching the cover...",
                         "Cover saved.",
                         "No cover for this disc at the source.",
                         "The cover could not be fetched (no network?).",
                         "The file that came back is not a picture.",
                         "This disc has no serial to look up.",
                         "This system has no curl to fetch the cover with.",
                         "The cover could not be saved in the game folder."};
  for (int i = 0; i <= 8; ++i) EXPECT_STREQ(launcher_cover_state_text(i), texts[i]) << i;
  EXPECT_STREQ(launcher_cover_state_text(9), "");
  EXPECT_STREQ(launcher_cover_state_text(-1), "");
}

// A fetcher that waits until the test opens its gate.
struct GatedSource {
  std::mutex lock;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> calls{0};
  std::string body;
  static int fetch(void *ctx, const char *, const char *part) {
    auto *self = static_cast<GatedSource *>(ctx);
    self->calls++;
    std::unique_lock<std::mutex> l(self->lock);
    self->cv.wait(l, [&] { return self->open; });
    std::ofstream(part, std::ios::binary) << self->body;
    return 0;
  }
  void release() {
    std::lock_guard<std::mutex> l(lock);
    open = true;
    cv.notify_all();
  }
};

int wait_done(char *result) {
  for (int i = 0; i < 2000; ++i) {
    const int st = launcher_cover_job_poll(result);
    if (st != LAUNCHER_COVER_RUNNING) return st;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return -1;
}

TEST(CoverJob, OneJobAtATimeAndItsResult) {
  TemplateGuard t("https://covers.test/%s.jpg");
  Scratch s;
  const std::string target = (s.dir / "cover.jpg").string();
  GatedSource gate;
  gate.body = cover_test::jpeg(300, 420);
  const char *serials[] = {"slus_012.34", "SLUS-01234", "junk", "SCUS-94455", "SCES-00001", "SCES-00002",
                           "SCES-00003"};
  ASSERT_EQ(launcher_cover_job_start(serials, 7, target.c_str(), GatedSource::fetch, &gate), 1);
  char result[16] = "junk";
  EXPECT_EQ(launcher_cover_job_poll(result), LAUNCHER_COVER_RUNNING);
  EXPECT_STREQ(result, "");
  FakeSource other;
  EXPECT_EQ(launcher_cover_job_start(serials, 1, target.c_str(), FakeSource::fetch, &other), 0);
  EXPECT_EQ(launcher_cover_job_take_finished(), 0);
  gate.release();
  EXPECT_EQ(wait_done(result), LAUNCHER_COVER_SAVED);
  EXPECT_STREQ(result, "SLUS-01234");
  EXPECT_TRUE(other.asked.empty());  // the refused start never ran
  EXPECT_EQ(gate.calls.load(), 1);
  EXPECT_EQ(launcher_cover_job_take_finished(), 1);
  EXPECT_EQ(launcher_cover_job_take_finished(), 0);
  EXPECT_EQ(launcher_cover_job_poll(result), LAUNCHER_COVER_SAVED);  // stays readable
  EXPECT_EQ(slurp(target), gate.body);

  // The next job keeps only four distinct valid serials.
  FakeSource src;
  ASSERT_EQ(launcher_cover_job_start(serials, 7, target.c_str(), FakeSource::fetch, &src), 1);
  EXPECT_EQ(wait_done(result), LAUNCHER_COVER_NOT_FOUND);
  ASSERT_EQ(src.asked.size(), 4u);
  EXPECT_EQ(src.asked[0], "https://covers.test/SLUS-01234.jpg");
  EXPECT_EQ(src.asked[3], "https://covers.test/SCES-00002.jpg");
  EXPECT_STREQ(result, "");
}

// --- The curl routine's own limits, through its tool argument ---

TEST(CoverTool, MissingToolIsStateSevenAfterOneAttempt) {
  Scratch s;
  const std::string part = (s.dir / "c.part").string();
  const std::string missing = (s.dir / "no-curl").string();
  EXPECT_EQ(launcher_cover_fetch_tool(missing.c_str(), "https://covers.test/A.jpg", part.c_str(), 1000),
            LAUNCHER_FETCH_NO_TOOL);
  std::ofstream(s.dir / "not-exec") << "#!/bin/sh\n";
  EXPECT_EQ(launcher_cover_fetch_tool((s.dir / "not-exec").c_str(), "https://covers.test/A.jpg", part.c_str(), 1000),
            LAUNCHER_FETCH_NO_TOOL);
  EXPECT_EQ(launcher_cover_fetch_tool(s.dir.c_str(), "https://covers.test/A.jpg", part.c_str(), 1000),
            LAUNCHER_FETCH_NO_TOOL);
  // Through the sync fetch with a fetcher bound to the missing tool.
  struct Ctx {
    std::string tool;
    int calls = 0;
  } ctx{missing};
  auto fetcher = [](void *c, const char *url, const char *p) {
    auto *x = static_cast<Ctx *>(c);
    x->calls++;
    return launcher_cover_fetch_tool(x->tool.c_str(), url, p, 1000);
  };
  TemplateGuard t("https://covers.test/%s.jpg");
  const char *serials[] = {"SLUS-01234", "SCUS-94455"};
  EXPECT_EQ(launcher_cover_fetch_sync(serials, 2, (s.dir / "cover.jpg").c_str(), fetcher, &ctx, nullptr),
            LAUNCHER_COVER_NO_TOOL);
  EXPECT_EQ(ctx.calls, 1);
  EXPECT_EQ(launcher_cover_tool_available(), ::access("/usr/bin/curl", X_OK) == 0 ? 1 : 0);
}

// A stand-in tool: a shell script that records its arguments, then acts.
std::string write_tool(const Scratch &s, const std::string &name, const std::string &body) {
  const std::string p = (s.dir / name).string();
  std::ofstream(p) << "#!/bin/sh\n" << body;
  ::chmod(p.c_str(), 0755);
  return p;
}

TEST(CoverTool, NeverExitingToolIsKilledAndReaped) {
  Scratch s;
  const std::string pidfile = (s.dir / "pid").string();
  const std::string tool = write_tool(s, "hang", "echo $$ > '" + pidfile + "'\nexec sleep 600\n");
  const std::string part = (s.dir / "c.part").string();
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(launcher_cover_fetch_tool(tool.c_str(), "https://covers.test/A.jpg", part.c_str(), 300),
            LAUNCHER_FETCH_FAILED);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
  const pid_t pid = static_cast<pid_t>(std::stol(slurp(pidfile)));
  // Reaped: no such child remains (not even a zombie).
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_NE(::kill(pid, 0), 0);
  EXPECT_FALSE(lexists(part));
  EXPECT_FALSE(lexists(part + ".code"));
}

TEST(CoverTool, ArgumentVectorAndStatusFile) {
  Scratch s;
  const std::string args = (s.dir / "args").string();
  const std::string part = (s.dir / "c.part").string();
  // Records its arguments one per line, writes the body to the -o file and
  // prints the status the test asks for.
  auto tool_for = [&](const std::string &status, int exit_code) {
    return write_tool(s, "tool" + status + std::to_string(exit_code),
                      "for a in \"$0\" \"$@\"; do echo \"$a\"; done > '" + args +
                          "'\n"
                          "out=''; prev=''\n"
                          "for a in \"$@\"; do [ \"$prev\" = -o ] && out=\"$a\"; prev=\"$a\"; done\n"
                          "echo body > \"$out\"\n"
                          "printf '%s' '" +
                          status + "'\nexit " + std::to_string(exit_code) + "\n");
  };
  const char *url = "https://covers.test/SLUS-01234.jpg";
  const struct {
    std::string status;
    int exit_code, result;
    bool part_stays;
  } cases[] = {
      {"200", 0, 0, true},  {"404", 0, 1, false}, {"500", 0, 2, false}, {"200", 22, 2, false},
      {"20", 0, 2, false},  {"2000", 0, 2, false}, {"200x", 0, 0, true}, {"", 0, 2, false},
  };
  for (const auto &c : cases) {
    const std::string tool = tool_for(c.status, c.exit_code);
    EXPECT_EQ(launcher_cover_fetch_tool(tool.c_str(), url, part.c_str(), 5000), c.result) << c.status;
    EXPECT_EQ(lexists(part), c.part_stays) << c.status;
    EXPECT_FALSE(lexists(part + ".code")) << c.status;
    ::unlink(part.c_str());
  }
  std::vector<std::string> argv;
  std::ifstream in(args);
  for (std::string line; std::getline(in, line);) argv.push_back(line);
  ASSERT_GE(argv.size(), 1u);
  argv.erase(argv.begin());  // $0 is the script's path
  const std::vector<std::string> expected = {"-s", "-S", "-L", "--max-time", "20", "--max-filesize", "8388608",
                                             "--proto", "=https", "--proto-redir", "=https", "-o", part, "-w",
                                             "%{http_code}", url};
  EXPECT_EQ(argv, expected);
  // The URL rule and the part path bound are checked before anything runs.
  const std::string tool = tool_for("200", 0);
  ::unlink(args.c_str());
  EXPECT_EQ(launcher_cover_fetch_tool(tool.c_str(), "https://covers.test:8443/x.jpg", part.c_str(), 1000), 2);
  EXPECT_EQ(launcher_cover_fetch_tool(tool.c_str(), url, "", 1000), 2);
  EXPECT_EQ(launcher_cover_fetch_tool(tool.c_str(), url, std::string(1040, 'p').c_str(), 1000), 2);
  EXPECT_FALSE(lexists(args));
}

TEST(CoverTool, PartFilePastTheLimitKillsTheTool) {
  Scratch s;
  const std::string part = (s.dir / "c.part").string();
  // Writes 9 MiB into the part file, then hangs as a stalled chunked body would.
  const std::string tool = write_tool(s, "flood",
                                      "out=''; prev=''\n"
                                      "for a in \"$@\"; do [ \"$prev\" = -o ] && out=\"$a\"; prev=\"$a\"; done\n"
                                      "head -c 9437184 /dev/zero > \"$out\"\n"
                                      "printf 200\nexec sleep 600\n");
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(launcher_cover_fetch_tool(tool.c_str(), "https://covers.test/A.jpg", part.c_str(), 60000),
            LAUNCHER_FETCH_FAILED);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
  EXPECT_FALSE(lexists(part));
  EXPECT_FALSE(lexists(part + ".code"));
}

}  // namespace
