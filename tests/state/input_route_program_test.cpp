// Input routes through the real program on the state_churn disc, headless:
// markers recorded on a first run and compared on later ones, the guest's pad
// lines against the route's words (PSXRTI1, PSXRTI2, PSXRTI3), a mismatch
// with its expected line, an identity route refused, an observed run on the
// machine_scene disc with its folder (checkpoints, screenshots, completion),
// and console events changing the disc of a two-disc title.
#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "state/disc_digest.h"
#include "state/route_writer.h"
#include "state/state_machine_support.h"
#include "state/state_program_support.h"
#include "support/child_process.h"
#include "support/machine_harness.h"
#include "support/own_program.h"
#include "support/trace_text.h"

namespace input_route_program_test {

namespace fs = std::filesystem;
namespace st = kelvantor::test::state;
namespace rw = kelvantor::test::route;
using kelvantor::test::ChildOptions;
using kelvantor::test::ChildProcess;

using kelvantor::test::slurp;
using st::kBuild;
using st::ProgramRun;
constexpr auto kLimit = std::chrono::seconds(280);

// One run of the program with a fresh card folder under `cwd`, on a test
// disc by name or an image by path, with `more` arguments; `during` runs
// once the program has started.
ProgramRun run_program(const fs::path &cwd, const std::map<std::string, std::string> &env,
                       const std::string &disc = "state_churn", const std::vector<std::string> &more = {},
                       const std::function<void(ChildProcess &)> &during = {}) {
  static int serial = 0;
  const fs::path cards = cwd / ("cards" + std::to_string(++serial));
  fs::create_directories(cards);
  ChildOptions o;
  o.cwd = cwd;
  o.stdout_path = cwd / ("stdout" + std::to_string(serial) + ".txt");
  o.drop_env_prefixes = {"PSX_", "KELVANTOR_", "TARVIC_", "DISPLAY", "WAYLAND_DISPLAY"};
  o.set_env = env;
  o.set_env["PSX_HLE_SCHEDULER"] = "1";
  o.set_env["SDL_VIDEO_DRIVER"] = "dummy";
  o.set_env["SDL_AUDIO_DRIVER"] = "dummy";
  // The program's own copy in the working folder keeps its files there.
  std::vector<std::string> args = {kelvantor::test::own_program_in(cwd).string(), "--headless", "--bios",
                                   (kBuild / "bios/openbios.bin").string(), "--disc",
                                   disc.find('/') == std::string::npos ? kelvantor::test::test_disc_image(disc) : disc,
                                   "--memcard-dir", cards.string()};
  args.insert(args.end(), more.begin(), more.end());
  ChildProcess child(args, o);
  if (during) during(child);
  ProgramRun r;
  r.status = child.wait_exit(kLimit);
  r.err = child.err();
  r.out = slurp(o.stdout_path);
  return r;
}

// The guest's pad lines ("p=N xxxx"), values only.
std::vector<std::string> pad_values(const std::string &err) {
  std::vector<std::string> values;
  const std::regex line("tty: p=[0-9]+ ([0-9a-f]{4})");
  for (std::sregex_iterator it(err.begin(), err.end(), line), end; it != end; ++it) values.push_back((*it)[1]);
  return values;
}

struct MarkerLine {
  uint32_t frame;
  uint64_t cycle;
  std::string sha, result;
};

std::vector<MarkerLine> marker_lines(const std::string &out) {
  std::vector<MarkerLine> lines;
  const std::regex line(
      "input_route_marker: frame=([0-9]+) kind=gameplay cycle=([0-9]+) ram_sha256=([0-9a-f]{64}) checkpoint=([a-z]+)");
  for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it)
    lines.push_back({uint32_t(std::stoul((*it)[1])), std::stoull((*it)[2]), (*it)[3], (*it)[4]});
  return lines;
}

// 600 frames: neutral, X from frame 60, Square from 130, neutral from 200
// (the guest polls the pad from about frame 35 on).
std::vector<uint16_t> route_words() {
  std::vector<uint16_t> w(600, 0xFFFF);
  for (size_t i = 59; i < 129; ++i) w[i] = 0xBFFF;
  for (size_t i = 129; i < 199; ++i) w[i] = 0x7FFF;
  return w;
}
const std::vector<std::string> kPadChanges = {"ffff", "bfff", "7fff", "ffff"};

rw::V3 marker_route(const std::vector<MarkerLine> &checkpoints) {
  rw::V3 v;
  v.words = route_words();
  for (uint32_t f : {200u, 260u, 320u}) v.entries.push_back(rw::marker(f));
  for (const MarkerLine &m : checkpoints) {
    InputRouteCheckpoint c{};
    c.frame = m.frame;
    c.cycle = m.cycle;
    for (size_t i = 0; i < 32; ++i) c.ram_sha256[i] = uint8_t(std::stoul(m.sha.substr(2 * i, 2), nullptr, 16));
    v.entries.push_back(rw::checkpoint(c));
  }
  return v;
}

TEST(InputRouteProgram, MarkersAreRecordedThenMatchedAndAMismatchEndsWithStatus3) {
  st::TempDir dir;
  const fs::path cwd = dir.path;
  const std::string route = (cwd / "markers.route").string();
  ASSERT_TRUE(marker_route({}).write(route));
  const std::map<std::string, std::string> env = {{"PSX_INPUT_ROUTE_FILE", route},
                                                  {"PSX_INPUT_ROUTE_EXIT_AFTER_MARKERS", "1"}};
  const ProgramRun first = run_program(cwd, env);
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_NE(first.out.find("input_route_preloaded: start_frame=0 frames=600 steps=4 format=PSXRTI3 product=release\n"),
            std::string::npos)
      << first.out;
  const std::vector<MarkerLine> recorded = marker_lines(first.out);
  ASSERT_EQ(recorded.size(), 3u) << first.out;
  for (const MarkerLine &m : recorded) EXPECT_EQ(m.result, "unrecorded");
  EXPECT_NE(first.out.find("input_route_markers_complete: markers=3 result=match\n"), std::string::npos);
  EXPECT_EQ(pad_values(first.err), kPadChanges) << first.err;

  ASSERT_TRUE(marker_route(recorded).write(route));
  const ProgramRun second = run_program(cwd, env);
  ASSERT_EQ(second.status, 0) << second.out << second.err;
  const std::vector<MarkerLine> matched = marker_lines(second.out);
  ASSERT_EQ(matched.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(matched[i].result, "match") << i;
    EXPECT_EQ(matched[i].cycle, recorded[i].cycle);
  }
  EXPECT_NE(second.out.find("input_route_extension: identity=absent markers=3 checkpoints=3\n"), std::string::npos);
  EXPECT_NE(second.out.find("input_route_markers_complete: markers=3 result=match\n"), std::string::npos);
  EXPECT_EQ(pad_values(second.err), kPadChanges) << second.err;

  std::vector<MarkerLine> altered = recorded;
  altered[1].sha[0] = altered[1].sha[0] == '0' ? '1' : '0';
  ASSERT_TRUE(marker_route(altered).write(route));
  const ProgramRun third = run_program(cwd, env);
  EXPECT_EQ(third.status, 3) << third.out << third.err;
  EXPECT_NE(third.out.find("frame=260 kind=gameplay cycle=" + std::to_string(recorded[1].cycle) + " ram_sha256=" +
                           recorded[1].sha + " checkpoint=mismatch\n"),
            std::string::npos)
      << third.out;
  // The recorded page hashes are all zero: every page differs.
  std::string offsets;
  for (uint32_t p = 0; p < 16; ++p) {
    char o[16];
    std::snprintf(o, sizeof o, "%s0x%06X", p ? "," : "", p * 4096u);
    offsets += o;
  }
  EXPECT_NE(third.out.find("input_route_marker_expected: frame=260 cycle=" + std::to_string(recorded[1].cycle) +
                           " ram_sha256=" + altered[1].sha + " differing_pages=" + offsets + ",... (512)\n"),
            std::string::npos)
      << third.out;
  EXPECT_NE(third.out.find("input_route_markers_complete: markers=3 result=mismatch\n"), std::string::npos);
}

TEST(InputRouteProgram, OlderGenerationsDriveThePadAndIdentityRoutesAreRefused) {
  st::TempDir dir;
  const fs::path cwd = dir.path;
  const std::vector<uint16_t> words = route_words();
  const std::string v1 = (cwd / "v1.route").string(), v2 = (cwd / "v2.route").string();
  ASSERT_TRUE(rw::write_v1(v1, std::vector<uint16_t>(words.begin(), words.begin() + 400)));
  std::vector<rw::Ds> ds;
  for (size_t i = 0; i < 400; ++i) ds.push_back({words[i], {0x80, 0x80, 0x80, 0x80}, 0});
  ASSERT_TRUE(rw::write_v2(v2, ds));
  for (const std::string &route : {v1, v2}) {
    SCOPED_TRACE(route);
    const ProgramRun r = run_program(cwd, {{"PSX_INPUT_ROUTE_FILE", route}});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(pad_values(r.err), kPadChanges) << r.err;
  }

  rw::V3 id;
  id.words = {0xFFFF, 0xFFFF};
  id.entries = rw::identity();
  const std::string route = (cwd / "id.route").string();
  ASSERT_TRUE(id.write(route));
  const ProgramRun r = run_program(cwd, {{"PSX_INPUT_ROUTE_FILE", route}});
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_NE(r.out.find("input_route_extension: identity=present markers=0 checkpoints=0\n"), std::string::npos);
  EXPECT_NE(r.out.find("kelvantor: input route refused: it was recorded on a different product\n"
                       "  pin        route=" + std::string(40, '0') +
                       "  product=(none: built outside a kelvantor git checkout)\n"),
            std::string::npos)
      << r.out;
  // The disc has no boot serial (the product names it by its path) and is a
  // cue sheet where the route recorded a single image file.
  EXPECT_NE(r.out.find("  disc       route=SLUS_000.01  product=" + kelvantor::test::test_disc_image("state_churn") +
                       "\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  disc image route=file  product=cue\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("  bios "), std::string::npos) << "the BIOS names are equal";
  EXPECT_EQ(r.out.find("executing from PC"), std::string::npos) << "refused before the guest ran";
}

TEST(InputRouteProgram, AnObservedRunWritesItsFolder) {
  st::TempDir dir;
  const fs::path cwd = dir.path;
  rw::V3 v;
  v.words = route_words();
  v.words.resize(250);
  const std::string route = (cwd / "obs.route").string();
  ASSERT_TRUE(v.write(route));
  const fs::path capture = cwd / "capture";
  fs::create_directories(capture);
  const std::map<std::string, std::string> env = {{"PSX_INPUT_ROUTE_FILE", route},
                                                  {"PSX_INPUT_ROUTE_CAPTURE_DIR", capture.string()},
                                                  {"PSX_INPUT_ROUTE_CAPTURE_EVERY", "100"}};
  const ProgramRun r = run_program(cwd, env, "machine_scene");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("input_route_capture: product=release frames=250\n"), std::string::npos);
  EXPECT_NE(r.out.find("input_route_complete: frames=250 words_sha256="), std::string::npos) << r.out;
  std::vector<uint32_t> frames;
  std::ifstream in(capture / "checkpoints.jsonl");
  for (std::string line; std::getline(in, line);) frames.push_back(uint32_t(std::stoul(line.substr(9))));
  EXPECT_EQ(frames, (std::vector<uint32_t>{0, 100, 200, 250}));
  for (uint32_t f : {100u, 200u, 250u}) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%06u.png", f);
    int w = 0, h = 0, comp = 0;
    stbi_uc *pixels = stbi_load((capture / name).c_str(), &w, &h, &comp, 3);
    ASSERT_NE(pixels, nullptr) << name;
    EXPECT_EQ(w, 320) << name;
    EXPECT_EQ(h, 240) << name;
    bool varied = false;
    for (int i = 3; i < w * h * 3 && !varied; ++i) varied = pixels[i] != pixels[i % 3];
    stbi_image_free(pixels);
    EXPECT_TRUE(varied) << name << " is blank";
  }
  const std::string complete = slurp(capture / "complete.json");
  EXPECT_EQ(complete.rfind("{\"frame\":250,\"input_frames\":250,\"neutral_tail_ticks\":0,", 0), 0u) << complete;
  EXPECT_EQ(fs::status(capture / "complete.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // A folder that already holds checkpoints: the observation cannot start.
  fs::remove(capture / "complete.json");
  const ProgramRun again = run_program(cwd, env, "machine_scene");
  EXPECT_EQ(again.status, 3) << again.out << again.err;
  EXPECT_NE(again.err.find("input route observation failed: cannot create new output\n"), std::string::npos)
      << again.err;
  // Traces belong to the diagnostic product.
  std::map<std::string, std::string> trace = env;
  trace["PSX_INPUT_ROUTE_TRACE"] = "1";
  const ProgramRun refused = run_program(cwd, trace, "machine_scene");
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("input route rejected: PSX_INPUT_ROUTE_TRACE needs the diagnostic product; a release "
                             "product honours PSX_INPUT_ROUTE_CAPTURE_DIR and PSX_INPUT_ROUTE_CAPTURE_EVERY only (" +
                             route + ")\n"),
            std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find("kelvantor: prestart input route rejected\n"), std::string::npos);
}

// A two-disc title (game.toml lists both discs) started on disc 1: the route
// opens the tray at frame 100, puts disc 2 in at 110 and closes the tray at
// 120. The guest rereads its marker file every 10 frames and prints each new
// text; with the full audit the capture folder holds the three receipts; a
// roster disc changed after admission ends the run at its event.
TEST(InputRouteProgram, ConsoleEventsChangeTheDiscOfATwoDiscTitle) {
  st::TempDir dir;
  const fs::path cwd = dir.path;
  const std::string discs[2] = {kelvantor::test::test_disc_image("route_disc1"),
                                kelvantor::test::test_disc_image("route_disc2")};
  std::vector<InputRouteDiscEntry> set(2);
  for (size_t i = 0; i < 2; ++i) {
    ASSERT_FALSE(discs[i].empty()) << i;
    uint32_t kind = 0;
    ASSERT_EQ(disc_digest_path(discs[i].c_str(), &kind, set[i].digest, 0), nullptr);
    set[i].kind = uint8_t(kind);
  }
  const auto title = [&](const std::string &name, const std::string &d1, const std::string &d2) {
    const std::string toml = (cwd / name).string();
    std::ofstream(toml) << "[game]\nname = \"Route Discs\"\nexe = \"DSWAP.EXE\"\nload_address = \"0x80010000\"\n"
                           "entry_pc = \"0x80010000\"\ntext_size = \"0x1000\"\nstack_base = \"0x801FFFF0\"\n"
                           "discs = [\"" + d1 + "\", \"" + d2 + "\"]\n\n[recompiler]\nseeds = \"seeds.txt\"\n";
    return toml;
  };
  const std::string toml = title("game.toml", discs[0], discs[1]);
  rw::V3 v;
  v.words.assign(300, 0xFFFF);
  v.entries = {rw::discs(set), rw::events({{100, 2, 0}, {110, 4, 2}, {120, 3, 2}})};
  const std::string route = (cwd / "discs.route").string();
  ASSERT_TRUE(v.write(route));

  const ProgramRun r = run_program(cwd, {{"PSX_INPUT_ROUTE_FILE", route}}, "route_disc1", {"--game", toml});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("kelvantor: runtime disc roster registered=2 selected=1\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("input route event failed"), std::string::npos) << r.out;
  std::vector<std::pair<uint32_t, std::string>> texts;
  const std::regex line("tty: m=([0-9]+) ([A-Z ]*)\n");
  for (std::sregex_iterator it(r.err.begin(), r.err.end(), line), end; it != end; ++it)
    texts.emplace_back(uint32_t(std::stoul((*it)[1])), (*it)[2]);
  ASSERT_EQ(texts.size(), 2u) << r.err;
  EXPECT_EQ(texts[0].second, "ROUTE DISC ONE");
  EXPECT_EQ(texts[1].second, "ROUTE DISC TWO");
  // The guest started well before the tray opened at route frame 100: disc
  // 1 was read at its first frame, disc 2 only some reads later.
  EXPECT_EQ(texts[0].first, 0u);
  EXPECT_GE(texts[1].first, 20u);

  // Observed with the full audit: three receipts in the capture folder.
  const fs::path capture = cwd / "capture";
  fs::create_directories(capture);
  const ProgramRun audited = run_program(cwd,
                                         {{"PSX_INPUT_ROUTE_FILE", route},
                                          {"PSX_INPUT_ROUTE_CAPTURE_DIR", capture.string()},
                                          {"PSX_INPUT_ROUTE_CAPTURE_EVERY", "1000"},
                                          {"PSX_INPUT_ROUTE_FULL_AUDIT", "1"}},
                                         "route_disc1", {"--game", toml});
  ASSERT_EQ(audited.status, 0) << audited.out << audited.err;
  EXPECT_NE(audited.out.find("input_route_complete: frames=300 "), std::string::npos) << audited.out;
  std::vector<std::string> receipts;
  std::ifstream in(capture / "disc-events.jsonl");
  for (std::string l; std::getline(in, l);) receipts.push_back(l);
  ASSERT_EQ(receipts.size(), 3u);
  const int kinds[3] = {2, 4, 3};
  const uint32_t frames[3] = {100, 110, 120};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(receipts[i].rfind("{\"source_input_frame\":" + std::to_string(frames[i] + 1) +
                                    ",\"route_boundary\":" + std::to_string(frames[i]) + ",",
                                0),
              0u)
        << receipts[i];
    EXPECT_NE(receipts[i].find("\"ordinal\":" + std::to_string(i) + ",\"event\":" + std::to_string(kinds[i]) + ","),
              std::string::npos)
        << receipts[i];
    EXPECT_NE(receipts[i].find("\"result\":1,"), std::string::npos) << receipts[i];
  }
  EXPECT_NE(receipts[1].find("\"actual_bin_path\":\""), std::string::npos);
  EXPECT_NE(receipts[2].find("\"tray_open_before\":1,\"tray_open_after\":0,\"media_ready_after\":1,"),
            std::string::npos)
      << receipts[2];

  // Copies of both discs, the second one changed once the guest has read
  // disc 1 (after admission, before the events): the disc change is refused
  // at its event and the run ends with status 2.
  std::string copies[2];
  for (size_t i = 0; i < 2; ++i) {
    const fs::path folder = cwd / ("copy" + std::to_string(i + 1));
    fs::create_directories(folder);
    for (const auto &e : fs::directory_iterator(fs::path(discs[i]).parent_path()))
      if (e.is_regular_file()) fs::copy_file(e.path(), folder / e.path().filename());
    copies[i] = (folder / fs::path(discs[i]).filename()).string();
  }
  const std::string copied = title("copies.toml", copies[0], copies[1]);
  const ProgramRun changed = run_program(cwd, {{"PSX_INPUT_ROUTE_FILE", route}}, copies[0], {"--game", copied},
                                         [&](ChildProcess &child) {
                                           ASSERT_TRUE(child.wait_for_line("tty: m=0 ROUTE DISC ONE", kLimit));
                                           std::ofstream(copies[1], std::ios::app) << "changed";
                                         });
  EXPECT_EQ(changed.status, 2) << changed.out << changed.err;
  EXPECT_NE(changed.out.find("input route event failed: frame=110 kind=4 disc=2 reason=disc changed after admission\n"),
            std::string::npos)
      << changed.out;
  EXPECT_EQ(changed.err.find("ROUTE DISC TWO"), std::string::npos);
}

}  // namespace input_route_program_test
