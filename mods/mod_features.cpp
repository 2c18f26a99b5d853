#include "mods/mod_features.h"

// No live feature selection is kept by the runtime yet: nothing is selected
// or active, no option has a value or changes live, and the menu's changes
// are refused (the menu shows them as taking effect later).

extern "C" {

int psx_mod_feature_selected(const char *, const char *) { return 0; }
int psx_mod_feature_active(const char *, const char *) { return 0; }
int psx_mod_option_live_capable(const char *, const char *) { return 0; }
int psx_mod_option_live_host_only(const char *, const char *) { return 0; }

int psx_mod_option_value(const char *, const char *, const char *, char *buffer, int capacity) {
  if (buffer && capacity > 0) buffer[0] = '\0';
  return 0;
}

int psx_mod_feature_enable(const char *, const char *, int) { return 0; }
int psx_mod_feature_set_option(const char *, const char *, const char *, const char *) { return 0; }
int psx_mod_set_option_live(const char *, const char *, const char *, const char *) { return 0; }
int psx_mod_save_selection(void) { return 0; }

}  // extern "C"
