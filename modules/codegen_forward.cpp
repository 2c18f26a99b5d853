// The title's setup host: Halcyra, built from "build-release/halcyra".
#include "modules/codegen_forward.h"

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

void psx_game_codegen_forward_if_built(int argc, char **argv) {
  kelvantor_codegen_host_forward_if_built(&kCodegenConfig, argc, argv);
}

void psx_game_codegen_setup_apply(TarvicLauncherCGameInfo *info) {
  kelvantor_codegen_host_apply(info, &kCodegenConfig);
}

void psx_game_codegen_relaunch_or_exit(const char *disc) { kelvantor_codegen_host_relaunch_or_exit(disc); }

}  // extern "C"
