// A word list a player wrote: loaded through the test seam (the file's
// format, bytes as given), then a few lines filtered with it.
#include <cstdint>
#include <cstdlib>

#include "net_chat_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 64 * 1024) return 0;
  const int words = tnet_chat_filter_use_words_for_test(reinterpret_cast<const char *>(data), size);
  if (words < 0 || words > 1024 || words != tnet_chat_filter_word_count()) std::abort();
  if (tnet_chat_filter_enabled() != (words > 0 ? 1 : 0)) std::abort();
  static const char *const lines[] = {"a badword line", "x.y.z q-q-q-q", "ÀÉÎÕÜ ПЛОХОЙ ｂａｄ", "!!!!$$$$0000", ""};
  for (const char *line : lines) chat_check_apply(line, std::strlen(line), 1);
  chat_check_apply(reinterpret_cast<const char *>(data), size < 512 ? size : 512, 1);
  return 0;
}
