// The demo title's speed through the real program: build/title_end (the game
// that ends by itself after 600 vertical blanks) copied into a temporary
// folder and run headless to its end twice, its program interpreted
// (PSX_OVERLAY_NATIVE_OFF=1) and compiled (the modules of its cache). For
// each run: guest seconds (frames at 59.94 Hz) per host second of wall time
// and of the program's CPU time (the figure a busy machine moves least), and the
// compiled share of the program's instructions from the runtime's
// "compiled share" line ("n/a" when the runtime prints none). With
// --callgrind both runs go again under valgrind's callgrind for host
// instructions per guest instruction (the guest count is the interpreted
// run's: the game is the same instruction for instruction in both).
// Run from the build tree:
//   kelvantor_bench_title [build dir] [--callgrind]
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_spawn.h"
#include "core/file_io.h"

namespace fs = std::filesystem;

namespace {

constexpr double kFieldRate = 59.94;

struct TitleRun {
  int status = -1;
  double host_seconds = 0;         // wall time
  double cpu_seconds = 0;          // the program's user and system time
  uint64_t frames = 0;
  uint64_t interpreted_insns = 0;  // guest instructions the interpreter ran
  std::string share = "n/a";       // the compiled-share line's figures
  std::string compiled_code;       // the compiled-code line's figures
  uint64_t callgrind_ir = 0;       // host instructions under callgrind
};

std::string text_of(const fs::path &p) {
  std::string s;
  (void)file_read_whole(p.string(), s);
  return s;
}

// What follows `key` on the line holding it, or "".
std::string rest_of_line(const std::string &text, const std::string &key) {
  const size_t at = text.find(key);
  if (at == std::string::npos) return {};
  const size_t from = at + key.size();
  return text.substr(from, text.find('\n', from) - from);
}

// The executable `name` in the first folder of PATH that holds one, or "".
std::string on_path(const char *name) {
  const char *path = std::getenv("PATH");
  std::string list = path ? path : "";
  for (size_t from = 0; from <= list.size();) {
    const size_t to = std::min(list.find(':', from), list.size());
    const fs::path candidate = fs::path(list.substr(from, to - from)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    from = to + 1;
  }
  return {};
}

TitleRun run_title(const fs::path &folder, bool compiled, const std::string &valgrind) {
  TitleRun r;
  fs::remove(folder / "psx_last_run_report.json");
  for (const char *card : {"card1.mcd", "card2.mcd"}) fs::remove(folder / card);
  std::vector<std::string> args;
  const fs::path callgrind_out = folder / "callgrind.out";
  if (!valgrind.empty()) args = {valgrind, "--tool=callgrind", "--callgrind-out-file=" + callgrind_out.string()};
  args.push_back((folder / "kelvantor").string());
  args.push_back("--headless");
  const auto start = std::chrono::steady_clock::now();
  r.status = bench_run_logged(args, folder.string(),
                              {{"PSX_EXIT_AFTER_MS", nullptr},
                               {"PSX_HEADLESS", nullptr},
                               {"PSX_OVERLAY_AUTOCOMPILE_OFF", "1"},
                               {"PSX_OVERLAY_NATIVE_OFF", compiled ? nullptr : "1"},
                               {"SDL_AUDIO_DRIVER", "dummy"}},
                              (folder / "run.out").string(), (folder / "run.err").string(), &r.cpu_seconds);
  r.host_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::string out = text_of(folder / "run.out");
  r.compiled_code = rest_of_line(out, "kelvantor runtime: compiled code: ");
  const std::string share = rest_of_line(out, "kelvantor runtime: compiled share: ");
  if (!share.empty()) r.share = share;
  const nlohmann::json report = nlohmann::json::parse(text_of(folder / "psx_last_run_report.json"), nullptr, false);
  if (report.is_object()) {
    r.frames = report.value("frame", 0ull);
    const auto &interp = report["interp_detail"]["interpreter"];
    if (interp.is_object()) r.interpreted_insns = interp.value("insns_run", 0ull);
  }
  if (!valgrind.empty()) {
    const std::string summary = rest_of_line(text_of(callgrind_out), "\nsummary: ");
    r.callgrind_ir = std::strtoull(summary.c_str(), nullptr, 10);
    fs::remove(callgrind_out);
  }
  return r;
}

void print_run(const char *label, const TitleRun &r) {
  const double guest_seconds = static_cast<double>(r.frames) / kFieldRate;
  std::printf(
      "demo title, %s: status=%d frames=%llu guest %.2f s in host %.2f s (%.2f s of CPU): %.2f guest s per host s "
      "(%.2f per CPU s)\n",
      label, r.status, static_cast<unsigned long long>(r.frames), guest_seconds, r.host_seconds, r.cpu_seconds,
      r.host_seconds > 0 ? guest_seconds / r.host_seconds : 0.0, r.cpu_seconds > 0 ? guest_seconds / r.cpu_seconds : 0.0);
  std::printf("demo title, %s: compiled code: %s\n", label, r.compiled_code.empty() ? "n/a" : r.compiled_code.c_str());
  std::printf("demo title, %s: compiled share: %s\n", label, r.share.c_str());
}

}  // namespace

int main(int argc, char **argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as it comes: the callgrind runs take minutes
  fs::path build = fs::canonical("/proc/self/exe").parent_path().parent_path();
  bool callgrind = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--callgrind") callgrind = true;
    else build = fs::absolute(a);
  }
  const fs::path title = build / "title_end";
  if (!fs::is_regular_file(title / "kelvantor") || !fs::is_regular_file(title / "game.toml")) {
    std::printf("demo title: not measured (no title in %s; build the title_end_folder target)\n",
                title.string().c_str());
    return 1;
  }

  // The title's files and a link to its program, so that the runs leave
  // nothing (memory cards, reports, captures) in the build.
  const fs::path work = fs::temp_directory_path() / ("kv_title_bench_" + std::to_string(::getpid()));
  std::error_code ec;
  fs::create_directories(work, ec);
  for (const char *part : {"game.toml", "licenses", "bios", "discs", "cache", "translations"})
    fs::copy(title / part, work / part, fs::copy_options::recursive, ec);
  bench_program_in(title / "kelvantor", work);

  const TitleRun interpreted = run_title(work, false, {});
  print_run("program interpreted", interpreted);
  const TitleRun compiled = run_title(work, true, {});
  print_run("program compiled", compiled);
  if (interpreted.cpu_seconds > 0 && compiled.cpu_seconds > 0)
    std::printf("demo title: the compiled run takes %.2fx the CPU time of the interpreted run\n",
                compiled.cpu_seconds / interpreted.cpu_seconds);

  int status = interpreted.status == 0 && compiled.status == 0 ? 0 : 1;
  if (!callgrind) {
    std::printf("demo title: host instructions per guest instruction: not measured (pass --callgrind)\n");
  } else {
    const std::string valgrind = on_path("valgrind");
    if (valgrind.empty()) {
      std::printf("demo title: host instructions per guest instruction: not measured (valgrind is not installed)\n");
    } else {
      const double guest = static_cast<double>(interpreted.interpreted_insns);
      for (const bool native : {false, true}) {
        const TitleRun r = run_title(work, native, valgrind);
        const char *label = native ? "program compiled" : "program interpreted";
        if (r.status != 0 || r.callgrind_ir == 0 || guest <= 0) {
          std::printf("demo title, %s under callgrind: no count (status=%d)\n", label, r.status);
          status = 1;
          continue;
        }
        std::printf("demo title, %s under callgrind: %llu host instructions for %.0f guest instructions: %.1f "
                    "host instructions per guest instruction\n",
                    label, static_cast<unsigned long long>(r.callgrind_ir), guest,
                    static_cast<double>(r.callgrind_ir) / guest);
      }
    }
  }
  fs::remove_all(work, ec);
  return status;
}
