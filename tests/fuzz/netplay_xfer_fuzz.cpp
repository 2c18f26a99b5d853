// The memory-card blob and the guest's card upload a peer sends. The first
// byte picks the form (even: card blob, odd: upload), the second how far the
// size lies from the form's exact sizes, the rest becomes the blob's first
// bytes (the remainder zero) in an exact-size heap copy, so that a read past
// the end is caught. A blob that is taken must be exactly one of the sizes,
// with presence bytes 0 or 1 and zero reserved bytes, and its images must
// lie inside it; a refused one must leave the output as it was.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "netplay/netplay_xfer.h"

namespace {

size_t pick_size(uint8_t form, uint8_t offset) {
  const int delta = static_cast<int8_t>(offset) % 5;
  if (form & 1) {
    const size_t base = (offset & 0x80) ? kNpUploadHeaderBytes : kNpUploadBytes;
    return static_cast<size_t>(static_cast<long>(base) + delta);
  }
  return static_cast<size_t>(static_cast<long>(kNpCardBlobBytes) + delta);
}

void check_cards(const std::vector<uint8_t> &blob) {
  NpCardBlobView v{};
  v.present[0] = v.present[1] = true;
  if (!np_card_blob_parse(blob.data(), blob.size(), &v)) {
    if (!v.present[0] || !v.present[1] || v.image[0] || v.image[1]) std::abort();
    return;
  }
  if (blob.size() != kNpCardBlobBytes || blob[0] > 1 || blob[1] > 1 || blob[2] || blob[3]) std::abort();
  for (int card = 0; card < 2; ++card) {
    if (v.present[card] != (blob[card] == 1)) std::abort();
    if (v.image[card] != blob.data() + 4 + card * kNpCardImageBytes) std::abort();
    if (v.image[card] + kNpCardImageBytes > blob.data() + blob.size()) std::abort();
  }
}

void check_upload(const std::vector<uint8_t> &blob) {
  NpUploadView v{true, blob.data()};
  if (!np_upload_parse(blob.data(), blob.size(), &v)) {
    if (!v.has_card || v.image != blob.data()) std::abort();
    return;
  }
  if (blob[1] || blob[2] || blob[3]) std::abort();
  if (v.has_card) {
    if (blob.size() != kNpUploadBytes || blob[0] != 1 || v.image != blob.data() + 4) std::abort();
  } else if (blob.size() != kNpUploadHeaderBytes || blob[0] != 0 || v.image) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const uint8_t form = data[0];
  const size_t n = pick_size(form, data[1]);
  std::vector<uint8_t> blob(n, 0);
  const size_t head = size - 2 < n ? size - 2 : n;
  if (head) std::memcpy(blob.data(), data + 2, head);
  // The heap copy is exactly the blob's size.
  blob.shrink_to_fit();
  if (form & 1) check_upload(blob);
  else check_cards(blob);
  return 0;
}
