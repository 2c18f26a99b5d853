// The launcher's mod provider table and the plain records its operations
// fill. The launcher is console-neutral: it reaches mods (and the player
// settings pages, which travel the same way) only through this table. Text
// members are fixed-width, always NUL-terminated; every getter clears its
// record to zero before filling it.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TarvicLauncherCModAuthorLink TarvicLauncherCModAuthorLink;
struct TarvicLauncherCModAuthorLink {
  char label[64];
  char url[256];
};

typedef struct TarvicLauncherCModPackage TarvicLauncherCModPackage;
struct TarvicLauncherCModPackage {
  char id[96];
  char version[32];
  char name[128];
  char author[96];
  TarvicLauncherCModAuthorLink links[8];
  int32_t link_count;
  char description[512];
  char license[64];
  char source_name[128];
  char source_url[256];
  char reserved[256];
  int32_t has_enabled_feature;
  int32_t option_count;
  int32_t removable;
};

// Option kinds.
enum {
  TARVIC_LAUNCHER_OPTION_BOOL = 0,
  TARVIC_LAUNCHER_OPTION_CHOICE = 1,
  TARVIC_LAUNCHER_OPTION_INTEGER = 2,
  TARVIC_LAUNCHER_OPTION_TEXT = 3,
};

typedef struct TarvicLauncherCModOption TarvicLauncherCModOption;
struct TarvicLauncherCModOption {
  char id[96];
  char label[128];
  char description[512];  // help text
  char group[96];
  char value[128];  // current value as text
  char default_value[128];
  int32_t kind;
  int64_t min;
  int64_t max;
  int64_t step;
  int32_t choice_count;
  int32_t disabled;
};

typedef struct TarvicLauncherCModChoice TarvicLauncherCModChoice;
struct TarvicLauncherCModChoice {
  char value[128];
  char label[128];
};

typedef struct TarvicLauncherCModVersion TarvicLauncherCModVersion;
struct TarvicLauncherCModVersion {
  char version[32];
  int32_t selected;
  int32_t removable;
};

typedef struct TarvicLauncherCModFeature TarvicLauncherCModFeature;
struct TarvicLauncherCModFeature {
  char id[96];
  char package_id[96];
  char package_version[32];
  char package_name[128];
  char name[128];
  char author[96];
  TarvicLauncherCModAuthorLink links[8];
  int32_t link_count;
  char description[512];
  char source_name[128];
  char source_url[256];
  char group[96];
  char diagnostic[256];  // the note shown under the feature and as its tooltip
  int32_t enabled;
  int32_t option_count;
  int32_t has_diagnostic;
  int32_t reserved;
  int32_t hidden;
  int32_t channel;  // 0 stable, 1 experimental, 2 developer
  int32_t quick_visible;
  int32_t vsync_off;
};

typedef struct TarvicLauncherCModResource TarvicLauncherCModResource;
struct TarvicLauncherCModResource {
  char id[96];
  char label[128];
  char description[512];
  char path[1024];
  char status[256];
  char file_patterns[128];
  char file_description[128];
  int32_t required;
  int32_t valid;
  char format[64];
};

typedef struct TarvicLauncherCModDiagnostic TarvicLauncherCModDiagnostic;
struct TarvicLauncherCModDiagnostic {
  int32_t severity;
  char resource[192];
  char message[512];
  char other_package[96];
  char other_feature[96];
};

typedef int (*TarvicLauncherCModProgress)(void* user, float fraction, const char* status);

// 35 members of pointer width, in this order; any operation may be null and
// the launcher checks before calling. Every operation gets `context` first.
typedef struct TarvicLauncherCModProvider TarvicLauncherCModProvider;
struct TarvicLauncherCModProvider {
  void* context;
  int (*package_count)(void* ctx);
  int (*package_get)(void* ctx, int index, TarvicLauncherCModPackage* out);
  int (*option_get)(void* ctx, const char* package_id, int index, TarvicLauncherCModOption* out);
  int (*choice_get)(void* ctx, const char* package_id, const char* option_id, int index,
                    TarvicLauncherCModChoice* out);
  int (*version_count)(void* ctx, const char* package_id);
  int (*version_get)(void* ctx, const char* package_id, int index, TarvicLauncherCModVersion* out);
  int (*install)(void* ctx, const char* archive_path);
  int (*remove)(void* ctx, const char* package_id, const char* version);
  int (*enable)(void* ctx, const char* package_id, int enabled);
  int (*select)(void* ctx, const char* package_id, const char* version);
  int (*set_option)(void* ctx, const char* package_id, const char* option_id, const char* value);
  int (*commit)(void* ctx, const char* disc_path);
  const char* (*error)(void* ctx);
  int (*feature_count)(void* ctx);
  int (*feature_get)(void* ctx, int index, TarvicLauncherCModFeature* out);
  int (*feature_option_get)(void* ctx, const char* package_id, const char* feature_id, int index,
                            TarvicLauncherCModOption* out);
  int (*feature_choice_get)(void* ctx, const char* package_id, const char* feature_id, const char* option_id,
                            int index, TarvicLauncherCModChoice* out);
  int (*feature_enable)(void* ctx, const char* package_id, const char* feature_id, int enabled);
  int (*feature_set_option)(void* ctx, const char* package_id, const char* feature_id, const char* option_id,
                            const char* value);
  int (*diagnostic_count)(void* ctx, const char* package_id, const char* feature_id);
  int (*diagnostic_get)(void* ctx, const char* package_id, const char* feature_id, int index,
                        TarvicLauncherCModDiagnostic* out);
  const char* package_extension;         // null: the launcher's default
  const char* package_file_description;  // null: the launcher's default
  int (*commit_netplay)(void* ctx, const char* disc_path);
  int (*feature_resource_count)(void* ctx, const char* package_id, const char* feature_id);
  int (*feature_resource_get)(void* ctx, const char* package_id, const char* feature_id, int index,
                              TarvicLauncherCModResource* out);
  int (*feature_resource_set_path)(void* ctx, const char* package_id, const char* feature_id,
                                   const char* resource_id, const char* path);
  int (*load_problem_count)(void* ctx);
  int (*load_problem_get)(void* ctx, int index, TarvicLauncherCModDiagnostic* out);
  int32_t hide_hidden_features;  // these two ints share one slot
  int32_t prepare_supported;
  int (*prepare)(void* ctx, const char* disc_path);  // 0 commit needed, 1 ready, other failed
  uintptr_t (*prepare_token)(void* ctx, const TarvicLauncherCModProvider* provider);
  int (*feature_set_quick)(void* ctx, const char* package_id, const char* feature_id, int visible);
  int (*commit_with_progress)(void* ctx, const char* disc_path, TarvicLauncherCModProgress progress, void* user);
};

#ifdef __cplusplus
static_assert(sizeof(TarvicLauncherCModProvider) == 35 * sizeof(void*), "35 pointer-wide members");
}  // extern "C"
#else
_Static_assert(sizeof(TarvicLauncherCModProvider) == 35 * sizeof(void*), "35 pointer-wide members");
#endif
