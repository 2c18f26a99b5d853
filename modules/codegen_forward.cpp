// The title's setup host: Halcyra, built from "build-release/halcyra".
#include "modules/codegen_forward.h"

#include <cstdio>
#include <cstdlib>

extern "C" {

const CodegenHostConfig kCodegenConfig = {
    "Halcyra",
    "HALCYRA_PROJECT_ROOT",
    "HALCYRA_BUILD_DIR",
    "HALCYRA_FORCE_SETUP",
    "kelvantor/kelvantor_cli.py",
    "game.toml",
    "game.toml",
    "generated/SLES_903.17_dispatch.c",
    "build-release",
    "psx-runtime",
    "halcyra",
    "Uses your legal disc with the local kelvantor SDK to generate BIOS + game C, then cmake --build. The product "
    "lives under build-release/; reopening this setup exe forwards there.",
    "Uses your legal disc with the local kelvantor SDK to generate BIOS + game C, then quits and rebuilds via a "
    "helper. Afterward, this setup exe forwards to build-release/ (bios, mods, settings).",
    "Uses your legal disc with the local kelvantor SDK to generate BIOS + game C. Rebuild into build-release/, then "
    "relaunch this setup exe (it forwards to the product build).",
};

constinit CodegenHostHooks g_codegen_host_hooks = {nullptr, nullptr, nullptr};

void psx_game_codegen_forward_if_built(int argc, char **argv) {
  if (auto f = g_codegen_host_hooks.forward_if_built) f(&kCodegenConfig, argc, argv);
}

void psx_game_codegen_setup_apply(TarvicLauncherCGameInfo *info) {
  if (auto f = g_codegen_host_hooks.apply) f(info, &kCodegenConfig);
}

void psx_game_codegen_relaunch_or_exit(const char *disc) {
  if (auto f = g_codegen_host_hooks.relaunch_or_exit) f(disc);
  std::fprintf(stderr, "kelvantor-codegen: relaunch requested but no path\n");
  std::exit(1);
}

}  // extern "C"
