// The cover download with the system's real curl, through a CONNECT proxy on
// 127.0.0.1 that serves TLS under a CA made for the test (https_proxy and
// CURL_CA_BUNDLE reach curl through the inherited environment); last, the
// cover corner's buttons on a hidden window, alone and inside the game
// panel, frames running until the job's poll reports.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <stb/stb_image_write.h>

#include "cover_fixtures.h"
#include "gui_gl_fixture.h"
#include "launcher/launcher_artwork.h"
#include "launcher/launcher_game_panel.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_cover.h"
#include "launcher_fixture.h"
#include "launcher_test_util.h"
#include "support/child_process.h"
#include "support/saved_env.h"

namespace {

using kelvantor::test::ChildOptions;
using kelvantor::test::ChildProcess;
using kelvantor::test::SavedEnv;
using launcher_test::lexists;
using launcher_test::Scratch;
using launcher_test::slurp;

bool run_tool(const std::vector<std::string> &argv, const std::filesystem::path &cwd) {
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
    ASSERT_TRUE(run_tool({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key",
                          "-out", "ca.pem", "-days", "2", "-subj", "/CN=Kelvantor cover test CA"},
                         d));
    ASSERT_TRUE(run_tool({"/usr/bin/openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", "srv.key", "-out",
                          "srv.csr", "-subj", "/CN=covers.test"},
                         d));
    ASSERT_TRUE(run_tool({"/usr/bin/openssl", "x509", "-req", "-in", "srv.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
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
    EXPECT_FALSE(lexists(target.string() + ".part"));
    EXPECT_FALSE(lexists(target.string() + ".part.code"));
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


// --- The game panel's cover button over the same proxy ---

void append_bytes(void *ctx, void *data, int size) {
  static_cast<std::string *>(ctx)->append(static_cast<const char *>(data), static_cast<size_t>(size));
}

// A real 256x256 JPEG the launcher decodes.
std::string real_jpeg(int side) {
  std::vector<uint8_t> rgb(static_cast<size_t>(side) * side * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>((i * 7) ^ (i / 3));
  std::string out;
  stbi_write_jpg_to_func(append_bytes, &out, side, side, 3, rgb.data(), 90);
  return out;
}

class CoverButton : public CoverCurl {
 protected:
  void SetUp() override {
    CoverCurl::SetUp();
    if (HasFatalFailure()) return;
    std::string error;
    ASSERT_TRUE(gui.open(true, &error)) << error;
    cover_corner_reset();
    settings = launcher_test::psx_settings();
    info = launcher_test::psx_info();
    model = launcher_test::init_model(&settings, &info);
    copy_str(model->user_dir, sizeof model->user_dir, (s.dir.string() + "/").c_str());
    copy_str(model->disc_check.serial, sizeof model->disc_check.serial, "SLUS-01234");
    const auto box = s.dir / "box.jpg";
    std::ofstream(box, std::ios::binary) << real_jpeg(64);
    g_boxart = launcher_texture_load(box.c_str());
    ASSERT_EQ(g_boxart.width, 64);
  }
  void TearDown() override {
    // A job left running would outlive the proxy: wait for it to end.
    for (int i = 0; i < 6000 && launcher_cover_job_poll(nullptr) == LAUNCHER_COVER_RUNNING; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    launcher_cover_job_take_finished();
    launcher_texture_free(&g_boxart);
    cover_corner_reset();
    CoverCurl::TearDown();
  }
  void draw() {
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    hero_boxart_centered(g_boxart, 200.f, 300.f);
    draw_cover_corner(model.get(), gui.theme, origin, 300.f);
  }
  void frame() {
    gui.frame([&] { draw(); });
  }
  // Presses the cover button, then runs frames until the job's result is on
  // the status line (no sleeping: every frame polls).
  std::string fetch_by_button() { return fetch_by_button([&] { draw(); }, 900.f); }
  // The same with another drawing in a window `width` wide.
  std::string fetch_by_button(const std::function<void()> &drawing, float width) {
    gui.frame(drawing, width);
    EXPECT_TRUE(gui.click("##cover_fetch", drawing, width, 0));
    const std::string started = cover_status_text();
    EXPECT_EQ(started, "Fetching the cover...");
    for (int i = 0; i < 2000000 && launcher_cover_job_poll(nullptr) == LAUNCHER_COVER_RUNNING; ++i)
      gui.frame(drawing, width);
    gui.frame(drawing, width);
    return cover_status_text();
  }

  launcher_test::GuiOnGl gui;
  TarvicLauncherCSettings settings{};
  TarvicLauncherCGameInfo info{};
  launcher_test::Model model;
};

TEST_F(CoverButton, SavedCoverReplacesTheBoxArtInTheSameFrame) {
  const std::string jpeg = real_jpeg(256);
  ASSERT_GT(jpeg.size(), 1024u);
  serve("SLUS-01234.jpg", jpeg);
  EXPECT_EQ(fetch_by_button(), "Cover saved.");
  EXPECT_EQ(g_boxart.width, 256) << "the new texture is in place in the frame that reported";
  EXPECT_EQ(g_boxart.height, 256);
  EXPECT_NE(g_boxart.id, 0u);
  EXPECT_TRUE(slurp(s.dir / "launcher-cover.jpg") == jpeg);
  EXPECT_EQ(requests(), std::vector<std::string>{"/SLUS-01234.jpg"});
  // With the cover in place the icon menu offers it.
  frame();
  ASSERT_TRUE(gui.click("##desk_icon", [&] { draw(); }));
  frame();
  ASSERT_TRUE(gui.click("Icon from the cover", [&] { draw(); }));
  EXPECT_STREQ(cover_status_text(), "Icon saved in the game folder: launcher-icon.ico");
  int w = 0, h = 0;
  uint8_t *png = launcher_image_load_rgba((s.dir / "launcher-icon.png").c_str(), &w, &h);
  ASSERT_NE(png, nullptr);
  EXPECT_EQ(w, 256);
  launcher_image_free(png);
}

TEST_F(CoverButton, RefusedAnswersKeepTheOldBoxArt) {
  const struct {
    const char *serial;
    std::string body;
    int status;
    const char *text;
  } cases[] = {
      {"SLUS-00404", "gone", 404, "No cover for this disc at the source."},
      {"SLUS-00500", "<html><body>" + std::string(3000, 'x') + "</body></html>", 0,
       "The file that came back is not a picture."},
      {"SLUS-00501", std::string(500, '\xFF'), 0, "The file that came back is not a picture."},
      {"SLUS-05000", cover_test::jpeg(5000, 5000), 0, "The file that came back is not a picture."},
      {"SLUS-09000", cover_test::jpeg(300, 300) + std::string(9 << 20, '\x55'), 0,
       "The cover could not be fetched (no network?)."},
  };
  for (const auto &c : cases) {
    serve(std::string(c.serial) + ".jpg", c.body, c.status);
    copy_str(model->disc_check.serial, sizeof model->disc_check.serial, c.serial);
    EXPECT_EQ(fetch_by_button(), c.text) << c.serial;
    EXPECT_EQ(g_boxart.width, 64) << c.serial;
    EXPECT_FALSE(std::filesystem::exists(s.dir / "launcher-cover.jpg")) << c.serial;
    expect_clean(s.dir / "launcher-cover.jpg");
  }
}

TEST_F(CoverButton, DisabledWhileAJobRunsAndNoSerialSaysSo) {
  serve("SLUS-01234.jpg", real_jpeg(256));
  const auto hold = content / "SLUS-01234.jpg.hold";
  std::ofstream(hold).close();
  frame();
  ASSERT_TRUE(gui.click("##cover_fetch", [&] { draw(); }));
  EXPECT_STREQ(cover_status_text(), "Fetching the cover...");
  const auto *button = gui.probe.find("##cover_fetch");
  ASSERT_NE(button, nullptr);
  EXPECT_TRUE(button->disabled) << "disabled while the job runs";
  // A second press while held starts nothing.
  ASSERT_TRUE(gui.click("##cover_fetch", [&] { draw(); }));
  std::filesystem::remove(hold);
  for (int i = 0; i < 2000000 && launcher_cover_job_poll(nullptr) == LAUNCHER_COVER_RUNNING; ++i) frame();
  frame();
  EXPECT_STREQ(cover_status_text(), "Cover saved.");
  EXPECT_EQ(requests().size(), 1u);
  frame();
  EXPECT_FALSE(gui.probe.find("##cover_fetch")->disabled);
  // No serial: the status line says so and nothing is requested.
  model->disc_check.serial[0] = 0;
  ASSERT_TRUE(gui.click("##cover_fetch", [&] { draw(); }));
  EXPECT_STREQ(cover_status_text(), "This disc has no serial to look up.");
  EXPECT_EQ(requests().size(), 1u);
}

// The game panel carries the corner at its own top-right: its cover button
// fetches, and the frame the poll reports shows the new box art.
TEST_F(CoverButton, GamePanelButtonFetchesIntoTheBoxArt) {
  model->rom_present = 1;
  model->disc_check.verdict = 1;
  g_game_visible_h = 800;
  auto panel = [&] { draw_game_panel(model.get(), gui.theme, false); };
  auto panel_frame = [&] { gui.frame(panel, 400.f); };
  panel_frame();
  panel_frame();
  const auto *fetch = gui.probe.find("##cover_fetch");
  ASSERT_NE(fetch, nullptr) << "the psx profile's panel has the corner buttons";
  const auto *icon = gui.probe.find("##desk_icon");
  ASSERT_NE(icon, nullptr);
  EXPECT_GT(fetch->bb.Min.x, 400.f - 80.f) << "at the panel's right edge";
  EXPECT_LT(fetch->bb.Min.y, 60.f) << "at the panel's top";
  EXPECT_FLOAT_EQ(icon->bb.Min.y, fetch->bb.Min.y + 36.f) << "the icon button 6 pixels under it";
  const auto *picture = gui.probe.find("##enlarge_cover");
  ASSERT_NE(picture, nullptr);
  EXPECT_TRUE(picture->bb.Contains(fetch->bb.GetCenter())) << "the square box art lies under the corner: "
                                                              "the buttons still take the press";

  // A refused answer first: its text, and the old box art stays.
  serve("SLUS-00404.jpg", "gone", 404);
  copy_str(model->disc_check.serial, sizeof model->disc_check.serial, "SLUS-00404");
  EXPECT_EQ(fetch_by_button(panel, 400.f), "No cover for this disc at the source.");
  EXPECT_EQ(g_boxart.width, 64);

  serve("SLUS-01234.jpg", real_jpeg(256));
  copy_str(model->disc_check.serial, sizeof model->disc_check.serial, "SLUS-01234");
  EXPECT_EQ(fetch_by_button(panel, 400.f), "Cover saved.");
  EXPECT_EQ(g_boxart.width, 256) << "the new cover is the box art in the frame the poll reported";
  EXPECT_EQ(g_boxart.height, 256);
  EXPECT_TRUE(std::filesystem::exists(s.dir / "launcher-cover.jpg"));
  EXPECT_EQ(requests(), (std::vector<std::string>{"/SLUS-00404.jpg", "/SLUS-01234.jpg"}));
}

}  // namespace
