// Puts a finished snapshot file in place of its target.
#pragma once

extern "C" {

// Renames `temp_path` over `target_path` and syncs the folder; 1 on success.
// On failure the target is left as it was (the caller removes the temp file).
int boot_state_replace_file(const char *temp_path, const char *target_path);

// Test seam: the next `count` renames fail as if the folder refused them.
void boot_state_replace_fail_next_for_tests(int count);

}  // extern "C"
