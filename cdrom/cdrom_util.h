// Small helpers that several of the cdrom folder's .cpp files share.
#pragma once

#include <cctype>
#include <string>

#include "core/text.h"

// The text with its ASCII letters upper-cased.
inline std::string upper(std::string s) { return text_to_upper(s); }
