// Chat lines from other players through the filter with a neutral word list.
// The first byte chooses the room behind the text (0..3 bytes, none: no NUL
// in the buffer), the second the size of a copy's destination.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "net_chat_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const int words = [] {
    static const char list[] = "badword\n~xyz\ncrème\nплохой\ncat\nboo\n~a\nfuck\n";
    return tnet_chat_filter_use_words_for_test(list, sizeof list - 1);
  }();
  if (words != 8) std::abort();
  if (size < 2 || size > 8192) return 0;
  const size_t slack = data[0] & 3;
  const size_t dst_size = data[1];
  const char *text = reinterpret_cast<const char *>(data + 2);
  const size_t len = size - 2;
  chat_check_apply(text, len, slack);

  const std::string src(text, len);
  std::vector<char> dst(dst_size ? dst_size : 1, 'Z');
  const int n = tnet_chat_filter_copy(src.c_str(), dst_size ? dst.data() : nullptr, dst_size);
  if (n < 0) std::abort();
  if (dst_size && strnlen(dst.data(), dst_size) >= dst_size) std::abort();
  return 0;
}
