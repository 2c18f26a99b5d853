#include "core/config_hooks.h"

constinit PsxConfigHooks g_psx_config_hooks = {};
