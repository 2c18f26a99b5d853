// ICE descriptions and candidate lines: the input is read as a whole
// description and, line by line, as candidate lines, from an exact-size heap
// copy without a terminating NUL. A refusal must leave the output record
// byte for byte as it was; an accepted text must write out and read back to
// the same record, and the writer must stay within any capacity it is given.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/ice_desc.h"

namespace {

void ice_fuzz_candidate(const char *line, size_t size) {
  tnet_ice_cand cand;
  std::memset(&cand, 0xA5, sizeof cand);
  tnet_ice_cand before;
  std::memcpy(&before, &cand, sizeof cand);
  if (tnet_ice_cand_parse(line, size, &cand) != 0) {
    if (std::memcmp(&cand, &before, sizeof cand) != 0) std::abort();
    return;
  }
  char text[TNET_ICE_DESC_LINE_MAX + 1];
  const int n = tnet_ice_cand_format(&cand, text, sizeof text);
  if (n <= 0 || static_cast<size_t>(n) != std::strlen(text)) std::abort();
  tnet_ice_cand again{};
  if (tnet_ice_cand_parse(text, static_cast<size_t>(n), &again) != 0) std::abort();
  if (std::memcmp(&cand, &again, sizeof cand) != 0) std::abort();
}

void ice_fuzz_description(const char *data, size_t size) {
  static tnet_ice_desc desc, before, again;
  std::memset(&desc, 0x5A, sizeof desc);
  std::memcpy(&before, &desc, sizeof desc);
  if (tnet_ice_desc_parse(data, size, &desc) != 0) {
    if (std::memcmp(&desc, &before, sizeof desc) != 0) std::abort();
    return;
  }
  if (desc.cand_count > TNET_ICE_DESC_MAX_CANDS) std::abort();
  static char text[TNET_ICE_DESC_TEXT_MAX + 1];
  const int n = tnet_ice_desc_format(&desc, text, sizeof text);
  // Written lines are never longer than read ones, except that a bare
  // "candidate:" line gains its "a=": only that growth may push the text
  // past the limit, and a refusal leaves an empty text.
  if (n < 0) {
    if (size + 2 * desc.cand_count <= TNET_ICE_DESC_TEXT_MAX || text[0] != '\0') std::abort();
    return;
  }
  std::memset(&again, 0, sizeof again);
  if (tnet_ice_desc_parse(text, static_cast<size_t>(n), &again) != 0) std::abort();
  if (std::memcmp(&desc, &again, sizeof desc) != 0) std::abort();
  // Every shorter capacity is refused with an empty text, never overrun.
  const size_t cap = static_cast<size_t>(n) > 0 ? static_cast<size_t>(n) : 1;
  std::vector<char> tight(cap, 'Z');
  if (tnet_ice_desc_format(&desc, tight.data(), tight.size()) != -1 || tight[0] != '\0') std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<char> copy(data, data + size);
  ice_fuzz_description(copy.data(), copy.size());
  size_t start = 0;
  for (size_t i = 0; i <= copy.size(); ++i) {
    if (i == copy.size() || copy[i] == '\n') {
      std::vector<char> line(copy.begin() + static_cast<long>(start), copy.begin() + static_cast<long>(i));
      ice_fuzz_candidate(line.data(), line.size());
      start = i + 1;
    }
  }
  return 0;
}
