// Time from process start to the launch decision: the real program started
// headless from a throw-away install folder holding the bundled BIOS image,
// a full game.toml and settings.toml, with the test disc when it has been
// built (target: under 200 ms). The BIOS
// image only spins at the reset vector, so each run is ended by a 1 ms exit
// timer at its first frame; the figure covers the start-up through that
// first frame.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char **environ;

int main() {
  namespace fs = std::filesystem;
  const fs::path build = fs::read_symlink("/proc/self/exe").parent_path().parent_path();
  const std::string program = (build / "kelvantor").string();
  const fs::path tree = fs::temp_directory_path() / ("kv_startup_bench_" + std::to_string(::getpid()));
  fs::create_directories(tree / "bios");
  {
    // j 0xBFC00000; nop, then zeros: the guest waits in place for the timer
    // instead of running off the end of the image.
    std::string image(512 * 1024, '\0');
    const char spin[4] = {0x00, 0x00, static_cast<char>(0xF0), 0x0B};
    image.replace(0, 4, spin, 4);
    std::ofstream(tree / "bios/openbios.bin", std::ios::binary) << image;
  }
  const fs::path disc = build / "discs/app_slus/app_slus.cue";
  // A title's game.toml asks for its disc: without the test disc the program
  // starts bare on the BIOS.
  if (fs::exists(disc))
    std::ofstream(tree / "game.toml")
      << "[game]\nname = \"Bench Title\"\nid = \"SLUS-12345\"\nexe = \"MAIN.EXE\"\nload_address = \"0x80010000\"\n"
         "entry_pc = \"0x80010100\"\ntext_size = \"0x40000\"\nstack_base = \"0x801FFFF0\"\nplayers = 2\n"
         "[recompiler]\nseeds = \"seeds.txt\"\n[runtime]\nidle_skip = true\nlanguage = \"en\"\n"
         "[timing]\nguest_cycle_scale = 2\n[video]\nrenderer = \"opengl\"\nvsync = \"on\"\n"
         "[controller]\np1_mode = \"analog\"\np2_mode = \"digital\"\ndirect_shortcut = \"fast_forward\"\n"
         "direct_shortcut_button = \"leftshoulder\"\n";
  std::ofstream(tree / "settings.toml")
      << "settings_format = 2\n[video]\nrenderer = \"software\"\nwindow_width = 1280\nfov_scale = 1.25\n"
         "[hotkeys]\nfast_forward_speed = 3.5\n[memcard]\nenable1 = true\nenable2 = false\n"
         "[controller]\np1_device = \"keyboard\"\np2_device = \"gamepad\"\n";
  std::vector<std::string> args = {(tree / "kelvantor").string(), "--headless"};
  if (fs::exists(disc)) {
    args.push_back("--disc");
    args.push_back(disc.string());
  }
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_text = {"PSX_EXIT_AFTER_MS=1"};
  for (char **e = environ; *e; ++e)
    if (std::string(*e).rfind("PSX_EXIT_AFTER_MS=", 0) != 0) env_text.emplace_back(*e);
  std::vector<char *> envp;
  for (std::string &e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, tree.c_str());

  constexpr int kRuns = 30;
  std::vector<double> ms;
  int failures = 0;
  for (int i = 0; i < kRuns; ++i) {
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    int status = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      ++failures;
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  posix_spawn_file_actions_destroy(&actions);
  fs::remove_all(tree);
  std::sort(ms.begin(), ms.end());
  std::printf("startup to launch decision (%s): median %.2f ms, best %.2f ms, worst %.2f ms over %d runs%s\n",
              fs::exists(disc) ? "BIOS and disc" : "BIOS only", ms[ms.size() / 2], ms.front(), ms.back(), kRuns,
              failures ? " (some runs did not reach the launch decision)" : "");
  std::printf("target: under 200 ms\n");
  return failures ? 1 : 0;
}
