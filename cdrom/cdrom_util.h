// Small helpers that several of the cdrom folder's .cpp files share.
#pragma once

#include <cctype>
#include <string>

// The text with every byte put through std::toupper.
inline std::string upper(std::string s) {
  for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
