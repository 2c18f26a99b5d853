// The top-level members of the render-pass, stereo and OpenXR statistics
// replies in the order clients read them, and a reader of a reply's member
// names in the order they appear.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kelvantor::debugtest {

inline const std::vector<std::string> kRenderPassStatsKeys = {
    "id", "ok", "plans", "planned", "wanted", "refused", "passes", "aborted", "discarded", "watchdog", "vram_leaks",
    "nesting_repairs", "device_reads", "last_device_read", "last_device_read_width", "verify_checks",
    "verify_mismatch", "dropped", "last_pass_ms", "avg_pass_ms", "avg_begin_ms", "avg_guest_ms", "avg_end_ms",
    "avg_restore_ms", "guest_cycles_last", "disabled", "promotions", "pass_presents", "blended_presents", "expired",
    "late_presents", "unmatched_flips", "early_presents", "cost_us", "cost_rewarms", "frame_images", "journaled",
    "image_textures", "image_bytes", "status", "backups_reused", "pass_attempts", "argument_refused",
    "status_refused", "begin_refused", "checkpoint_refused", "spans", "span_failures", "local_views",
    "local_attempts", "local_status", "admission", "last_failure", "last_abort_detail", "span_fail"};

inline const std::vector<std::string> kStereoStatsKeys = {
    "id", "ok", "attempts", "pairs", "refused", "failed", "shed", "status", "last_pair_id", "last_guest_cycle",
    "eye_cycles", "eye_hashes", "eye_view", "last_eye", "last_failure", "last_failed_attempt", "last_failed_eye",
    "last_failed_reason", "retained_pair_id", "shedding", "shed_streak", "shed_streak_ms", "shed_streak_max",
    "stale_frames", "budget_resets", "budget_ms", "budget_source", "checkpoint_saves", "checkpoint_reuses",
    "checkpoint_ram_bytes", "last_pair_age_ms", "last_pair_ms", "avg_pair_ms", "published", "captures"};

inline const std::vector<std::string> kOpenXrStatsKeys = {
    "id", "ok", "compiled", "enabled", "initialized", "running", "state", "tracking", "frame_open", "result", "stage",
    "runtime", "last_failure", "last_failure_result", "view_flags", "waits", "submitted", "empty", "failures",
    "session_generation", "submitted_session_generation", "predicted_time", "ipd_m", "origin_up_dot",
    "origin_inversion_streak", "origin_ambiguous", "units_per_meter", "gl_version", "min_gl_version",
    "max_gl_version", "swapchain_format", "submitted_layer", "quad_submitted", "submitted_source",
    "native_submitted", "submitted_native_frame", "quad_distance_m", "quad_width_m", "quad_height_m", "losses",
    "submitted_surfaces", "surface_uploads", "surface_failures"};

// The member names of a one-line object reply in order (empty when the
// reply is not one JSON object).
inline std::vector<std::string> reply_keys(const std::string &reply) {
  const nlohmann::ordered_json j = nlohmann::ordered_json::parse(reply, nullptr, false);
  std::vector<std::string> keys;
  if (!j.is_object()) return keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  return keys;
}

}  // namespace kelvantor::debugtest
