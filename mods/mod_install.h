// A session's mod plan: commit turns the stored selection into the plan for
// one disc, installation checks it (stock overlays, the derived disc) and
// makes it the committed plan. Commit also runs on the launcher's
// mod-commit worker with a progress callback of that thread.
#pragma once

#include <filesystem>
#include <string>

#include "mods/mod_resolution.h"

namespace KelvantorV4 {

// The launcher's commit: `progress` is this thread's progress callback for
// the call (a false answer cancels with "Preparation canceled.").
bool mod_runtime_prepare_for_launcher(const std::string &disc, std::string &error,
                                      const ModProgressCallback &progress);
// Resource preparation alone, with the disc digest measured.
bool mod_runtime_prepare_resources(const std::string &disc, std::string &error);
// Always false: no preparation is cached.
bool mod_runtime_try_prepare_cached(const std::string &disc);

// Steps of commit, reachable for tests.
bool prepare_resources(const std::string &disc, std::string *error, bool measure);
bool preparation_continues(float progress, const std::string &message, std::string *error);
bool offline_disc_independent();
bool measured_disc_digest(const std::string &disc, std::string &digest, std::string *error);
// Installs a resolved plan; true when it is the committed plan. A failure
// keeps the previously committed plan and leaves no temporary file.
bool install_plan(ModResolution plan, bool local, bool verify, std::string &error);
// Rebuilds the per-sector indexes of the committed plan's disc writes and
// overlays.
void build_disc_index();
// False, with "<package>/<feature>: disc write crosses a sector boundary at
// offset <n>", for a disc write whose guard, bytes or fields do not fit in
// the sector where it starts.
bool disc_writes_fit_their_sectors(const ModResolution &plan, std::string &why);

// --- Derived-disc support ---
// The image file a delta applies to: a cue sheet's first FILE, else the path.
// Empty with a message when the sheet cannot be read or names no file.
std::string raw_image_path(const std::string &disc, std::string *error);
// A regular file of the derived disc's declared output size.
bool valid_cached_disc(const std::filesystem::path &path, const ModResolution::DerivedDisc &disc);
// Runs the decoder as "-f -n -d -s <source> <delta> <output>" (no shell, no
// PATH search); true when it exited with status 0.
bool run_xdelta_decode(const std::string &decoder, const std::string &source, const std::string &delta,
                       const std::string &output, std::string *error);

}  // namespace KelvantorV4
