// The setup host's two start-up costs: discovery and the forward decision
// on a project tree that has its sources but no product yet (target: at
// least 200 runs/s), and the retail BIOS search with no image anywhere, its
// worst case of two bases x six folders x six subfolders x four names
// (target: at least 100 runs/s).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/setup_host.h"
#include "modules/codegen_forward.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void put(const fs::path &p, const std::string &text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

}  // namespace

int main() {
  const fs::path tree = fs::temp_directory_path() / ("kv_setup_bench_" + std::to_string(::getpid()));
  const fs::path proj = tree / "a/b/proj";
  put(proj / "game.toml", "[game]\ntitle = \"Halcyra\"\n");
  put(proj / "kelvantor/kelvantor_cli.py", "");
  put(proj / "generated/SLES_903.17_dispatch.c", "");
  put(proj / "kelvantor/generated/SCPH5552_full.c", "");
  put(proj / "kelvantor/generated/SCPH5552_dispatch.c", "int SCPH5552_psx_bios_backend;\n");
  fs::create_directories(proj / "build-release");
  fs::create_directories(proj / "deep/er/still");
  for (const char *v : {"HALCYRA_PROJECT_ROOT", "HALCYRA_BUILD_DIR", "HALCYRA_FORCE_SETUP", "KELVANTOR_NO_FORWARD"})
    unsetenv(v);
  const std::string old_cwd = fs::current_path().string();
  fs::current_path(proj / "deep/er/still");

  char arg0[] = "kelvantor";
  char *argv[] = {arg0, nullptr};
  const int runs = 2000;
  auto start = Clock::now();
  for (int i = 0; i < runs; ++i) kelvantor_codegen_host_forward_if_built(&kCodegenConfig, 1, argv);
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("setup host start-up without a product: %.0f runs/s (target >= 200)\n", runs / secs);

  // The BIOS search: no sidecar, no explicit choice, no image anywhere.
  setup_host_reset_state();
  setup_host_adopt_config(&kCodegenConfig);
  setup_copy(g_project_root, sizeof g_project_root, proj.c_str());
  resolve_build_paths();
  const int searches = 500;
  char out[1100];
  int found = 0;
  start = Clock::now();
  for (int i = 0; i < searches; ++i) found += resolve_bios_arg(out);
  secs = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("retail BIOS search, no image: %.0f runs/s (target >= 100)%s\n", searches / secs,
              found ? " (an image was found: not the worst case)" : "");

  fs::current_path(old_cwd);
  std::error_code ec;
  fs::remove_all(tree, ec);
  return 0;
}
