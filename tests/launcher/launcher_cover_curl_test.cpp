// The cover download with the system's real curl, through a CONNECT proxy on
// 127.0.0.1 that serves TLS under a CA made for the test (https_proxy and
// CURL_CA_BUNDLE reach curl through the inherited environment); last, the
// game panel's cover button on a hidden window, frames running until the
// job's poll reports.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <imgui.h>

#include <cstring>

#include "cover_fixtures.h"
#include "launcher/launcher_game_panel.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_platform.h"
#include "launcher_probe.h"
#include "launcher_window_fixture.h"
#include "launcher/launcher_cover.h"
#include "launcher_fixture.h"
#include "support/child_process.h"
#include "support/saved_env.h"

namespace {

using kelvantor::test::ChildOptions;
using kelvantor::test::ChildProcess;
using kelvantor::test::SavedEnv;
using launcher_test::Scratch;

std::string slurp(const std::filesystem::path &p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool exists(const std::filesystem::path &p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

bool run(const std::vector<std::string> &argv, const std::filesystem::path &cwd) {
  ChildOptions o;
  o.cwd = cwd;
  ChildProcess p(argv, o);
  return p.started() && p.wait_exit(std::chrono::seconds(60)) == 0;
}

class CoverCurl : public ::testing::Test {
 protected:
  Scratch s;
  std::filesystem::path content, log;
  std::unique_ptr<ChildProcess> proxy;
  SavedEnv e1{"https_proxy"}, e2{"HTTPS_PROXY"}, e3{"no_proxy"}, e4{"NO_PROXY"}, e5{"CURL_CA_BUNDLE"},
      e6{"all_proxy"}, e7{"ALL_PROXY"}, e8{"CURL_HOME"};
  std::string saved_template = launcher_cover_url_template();

  void SetUp() override {
    ASSERT_EQ(::access("/usr/bin/curl", X_OK), 0) << "curl is a dependency (scripts/install-deps.sh)";
    const auto d = s.dir;
    std::ofstream(d / "ext.cnf") << "subjectAltName=DNS:covers.test\n";
    ASSERT_TRUE(run({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out",
                     "ca.pem", "-days", "2", "-subj", "/CN=Kelvantor cover test CA"},
                    d));
    ASSERT_TRUE(run({"/usr/bin/openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", "srv.key", "-out",
                     "srv.csr", "-subj", "/CN=covers.test"},
                    d));
    ASSERT_TRUE(run({"/usr/bin/openssl", "x509", "-req", "-in", "srv.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                     "-CAcreateserial", "-out", "srv.pem", "-days", "2", "-extfile", "ext.cnf"},
                    d));
    content = d / "content";
    std::filesystem::create_directory(content);
    log = d / "requests.log";
    std::ofstream(log).close();
    proxy = std::make_unique<ChildProcess>(
        std::vector<std::string>{"python3", std::string(KELVANTOR_SOURCE_DIR) + "/tests/launcher/cover_proxy.py",
                                 (d / "srv.pem").string(), (d / "srv.key").string(), content.string(),
                                 (d / "port").string(), log.string()},
        ChildOptions{});
    ASSERT_TRUE(proxy->wait_for_line("cover proxy ready", std::chrono::seconds(30))) << proxy->err();
    const std::string port = slurp(d / "port");
    ::setenv("https_proxy", ("http://127.0.0.1:" + port).c_str(), 1);
    ::unsetenv("HTTPS_PROXY");
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");
    ::unsetenv("all_proxy");
    ::unsetenv("ALL_PROXY");
    ::setenv("CURL_HOME", d.c_str(), 1);  // no user .curlrc
    ::setenv("CURL_CA_BUNDLE", (d / "ca.pem").c_str(), 1);
    ASSERT_EQ(launcher_cover_set_url_template("https://covers.test/%s.jpg"), 1);
  }
  void TearDown() override {
    launcher_cover_set_url_template(saved_template.c_str());
    proxy.reset();  // killed and reaped
  }

  void serve(const std::string &name, const std::string &body, int status = 0) {
    std::ofstream(content / (name + ".body"), std::ios::binary) << body;
    if (status) std::ofstream(content / (name + ".status")) << status;
  }
  std::vector<std::string> requests() {
    std::vector<std::string> out;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  int fetch(std::vector<const char *> serials, const std::filesystem::path &target, char *result = nullptr) {
    return launcher_cover_fetch_sync(serials.data(), static_cast<int>(serials.size()), target.c_str(), nullptr,
                                     nullptr, result);
  }
  void expect_clean(const std::filesystem::path &target) {
    EXPECT_FALSE(exists(target.string() + ".part"));
    EXPECT_FALSE(exists(target.string() + ".part.code"));
  }
};

TEST_F(CoverCurl, ValidJpegIsSavedAndOneRequestPerSerial) {
  const std::string jpeg = cover_test::jpeg(300, 420);
  serve("SLUS-01234.jpg", jpeg);
  const auto target = s.dir / "cover.jpg";
  char result[16] = "";
  EXPECT_EQ(fetch({"SLUS_012.34", "SLUS-01234"}, target, result), LAUNCHER_COVER_SAVED);
  EXPECT_STREQ(result, "SLUS-01234");
  EXPECT_EQ(slurp(target), jpeg);
  expect_clean(target);
  EXPECT_EQ(requests(), std::vector<std::string>{"/SLUS-01234.jpg"});
}

TEST_F(CoverCurl, ServerAnswersGiveTheirStates) {
  serve("SLUS-00001.jpg", "gone", 404);
  serve("SLUS-00002.jpg", "oops", 500);
  serve("SLUS-00003.jpg", "<html><body>" + std::string(3000, 'x') + "</body></html>");
  serve("SLUS-00004.jpg", cover_test::jpeg(5000, 300));
  serve("SLUS-00005.jpg", cover_test::png(32, 32));
  const struct {
    const char *serial;
    int state;
  } cases[] = {{"SLUS-00001", 3}, {"SLUS-00002", 4}, {"SLUS-00003", 5}, {"SLUS-00004", 5}, {"SLUS-00005", 5}};
  for (const auto &c : cases) {
    const auto target = s.dir / "cover.jpg";
    std::ofstream(target) << "old";
    EXPECT_EQ(fetch({c.serial}, target), c.state) << c.serial;
    EXPECT_EQ(slurp(target), "old") << c.serial;
    expect_clean(target);
  }
}

TEST_F(CoverCurl, HugeChunkedBodyIsCutOffAndChangesNothing) {
  std::ofstream(content / "SLUS-01234.jpg.chunked").close();
  const auto target = s.dir / "cover.jpg";
  std::ofstream(target) << "old";
  EXPECT_EQ(fetch({"SLUS-01234"}, target), LAUNCHER_COVER_FETCH_FAILED);
  EXPECT_EQ(slurp(target), "old");
  expect_clean(target);
}

TEST_F(CoverCurl, SecondStartWhileTheServerHoldsTheFirst) {
  serve("SLUS-01234.jpg", cover_test::jpeg(256, 256));
  const auto hold = content / "SLUS-01234.jpg.hold";
  std::ofstream(hold).close();
  const auto target = s.dir / "cover.jpg";
  const char *serials[] = {"SLUS-01234"};
  ASSERT_EQ(launcher_cover_job_start(serials, 1, target.c_str(), nullptr, nullptr), 1);
  // Wait until the request reached the server, then try a second job.
  for (int i = 0; i < 1000 && requests().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(requests().size(), 1u);
  EXPECT_EQ(launcher_cover_job_start(serials, 1, target.c_str(), nullptr, nullptr), 0);
  char result[16];
  EXPECT_EQ(launcher_cover_job_poll(result), LAUNCHER_COVER_RUNNING);
  std::filesystem::remove(hold);
  int state = LAUNCHER_COVER_RUNNING;
  for (int i = 0; i < 3000 && state == LAUNCHER_COVER_RUNNING; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    state = launcher_cover_job_poll(result);
  }
  EXPECT_EQ(state, LAUNCHER_COVER_SAVED);
  EXPECT_STREQ(result, "SLUS-01234");
  EXPECT_EQ(launcher_cover_job_take_finished(), 1);
  expect_clean(target);
  EXPECT_EQ(requests().size(), 1u);
}

// A real 256 x 256 JPEG of noise (well past the 1 KiB floor).
std::string real_jpeg(int side) {
  std::vector<uint8_t> rgb(static_cast<size_t>(side) * side * 3);
  uint32_t x = 12345;
  for (uint8_t &b : rgb) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 24);
  }
  std::string out;
  auto append = [](void *ctx, void *data, int size) {
    static_cast<std::string *>(ctx)->append(static_cast<const char *>(data), static_cast<size_t>(size));
  };
  stbi_write_jpg_to_func(append, &out, side, side, 3, rgb.data(), 90);
  return out;
}

TEST_F(CoverCurl, PanelButtonFetchesAndShowsTheCoverInTheFrameThePollReports) {
  std::string error;
  ASSERT_TRUE(launcher_window_test::sdl_on_xvfb(&error)) << error;
  launcher_window_test::LauncherEnv env;
  ::setenv("RIR_SCRIPT", "quit", 1);
  ::setenv("RIR_TEST_HIDDEN", "1", 1);
  ::unsetenv("RIR_FORCE_SCALE");
  ::unsetenv("RIR_FORCE_USABLE_BOUNDS");
  LauncherPlatform platform{};
  ASSERT_EQ(launcher_platform_open(&platform, "Cover", 400, 300), 1);

  launcher_test::PageContext page;
  page.open();
  TarvicLauncherCSettings settings = launcher_test::psx_settings();
  TarvicLauncherCGameInfo info = launcher_test::psx_info();
  launcher_test::Model model = launcher_test::init_model(&settings, &info);
  copy_str(model->user_dir, sizeof model->user_dir, (s.dir.string() + "/").c_str());
  model->rom_present = 1;
  model->disc_check.verdict = 1;
  g_cover_tool = -1;
  g_cover_line[0] = '\0';
  launcher_texture_free(&g_boxart);

  auto frame = [&] {
    page.probe_.items.clear();
    ImGui::GetIO().DisplaySize = ImVec2(1280, 1400);
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 1400));
    ImGui::Begin("##cover_host");
    g_game_visible_h = 800;
    draw_game_panel(model.get(), page.theme_, false);
    ImGui::End();
    ImGui::Render();
  };
  auto press = [&] {
    frame();
    frame();
    launcher_test::press_item(page.probe_, "##cover_fetch", frame);
  };
  // Frames until the status line leaves "Fetching the cover..." (the job's
  // poll reported), bounded by the wall clock; nothing sleeps.
  auto until_reported = [&] {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::strcmp(g_cover_line, "Fetching the cover...") == 0 && std::chrono::steady_clock::now() < limit)
      frame();
  };
  const std::filesystem::path cover = s.dir / "launcher-cover.jpg";

  struct Case {
    const char *serial;
    int status;
    std::string body;
    const char *line;
  } cases[] = {
      {"SLUS-00404", 404, "gone", "No cover for this disc at the source."},
      {"SLUS-00500", 0, "<html><body>" + std::string(3000, 'x') + "</body></html>",
       "The file that came back is not a picture."},
  };
  for (const Case &c : cases) {
    serve(std::string(c.serial) + ".jpg", c.body, c.status);
    copy_str(model->disc_check.serial, sizeof model->disc_check.serial, c.serial);
    press();
    EXPECT_STREQ(g_cover_line, "Fetching the cover...") << c.serial;
    until_reported();
    EXPECT_STREQ(g_cover_line, c.line) << c.serial;
    EXPECT_EQ(g_boxart.id, 0u) << "the old box art stays";
    EXPECT_FALSE(std::filesystem::exists(cover));
  }

  // The saved cover: the server holds the answer while a second press is tried.
  serve("SLUS-01234.jpg", real_jpeg(256));
  const auto hold = content / "SLUS-01234.jpg.hold";
  std::ofstream(hold).close();
  copy_str(model->disc_check.serial, sizeof model->disc_check.serial, "SLUS-01234");
  const size_t before = requests().size();
  press();
  EXPECT_STREQ(g_cover_line, "Fetching the cover...");
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (requests().size() == before && std::chrono::steady_clock::now() < limit) frame();
  ASSERT_EQ(requests().size(), before + 1);
  press();  // disabled while the job runs: no second request
  std::filesystem::remove(hold);
  until_reported();
  EXPECT_STREQ(g_cover_line, "Cover saved.");
  EXPECT_NE(g_boxart.id, 0u) << "the new cover is the box art in the frame the poll reported";
  EXPECT_EQ(g_boxart.width, 256);
  EXPECT_EQ(g_boxart.height, 256);
  EXPECT_EQ(requests().size(), before + 1);
  EXPECT_EQ(g_cover_path, cover.string());
  EXPECT_TRUE(std::filesystem::exists(cover));

  launcher_texture_free(&g_boxart);
  page.close();
  launcher_platform_close(&platform);
}

}  // namespace
