// The chat filter's promises, checked on one buffer: the text never grows,
// stays NUL-terminated within the buffer when it was rewritten, and keeps
// its bytes when nothing matched and the text was well-formed UTF-8.
#pragma once

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/text.h"
#include "net/chat_filter.h"

inline void chat_check_apply(const char *text, size_t len, size_t slack) {
  if (len + slack == 0) {
    if (tnet_chat_filter_apply(nullptr, 0) != 0) std::abort();
    return;
  }
  std::vector<char> buf(len + slack);
  if (len) std::memcpy(buf.data(), text, len);
  if (slack) buf[len] = '\0';
  const size_t before = strnlen(buf.data(), buf.size());
  bool well_formed = true;
  const auto *bytes = reinterpret_cast<const unsigned char *>(buf.data());
  for (size_t i = 0; i < before;) {
    const size_t n = text_utf8_length(bytes + i, before - i);
    if (n == 0) {
      well_formed = false;
      break;
    }
    i += n;
  }
  const std::vector<char> copy = buf;
  const int matches = tnet_chat_filter_apply(buf.data(), buf.size());
  if (matches < 0) std::abort();
  if (buf == copy) return;
  if (matches == 0 && well_formed) std::abort();
  const size_t after = strnlen(buf.data(), buf.size());
  if (after >= buf.size() || after > before) std::abort();
}
