#include "support/mailbox.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace kelvantor::test {

namespace {
uint32_t load32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
}  // namespace

std::optional<Mailbox> read_mailbox(const uint8_t* ram, size_t ram_size, std::string* why) {
  const size_t base = kMailboxAddress & 0x1FFFFFFFu;
  const size_t block = 12 + 4 * kMailboxMaxResults;
  if (ram == nullptr || ram_size < base + block) {
    if (why) *why = "RAM image too small for the mailbox";
    return std::nullopt;
  }
  const uint8_t* p = ram + base;
  if (load32(p) != kMailboxMagic) {
    if (why) *why = "guest has not finished (no mailbox magic)";
    return std::nullopt;
  }
  const uint32_t count = load32(p + 8);
  if (count > kMailboxMaxResults) {
    if (why) *why = "mailbox result count " + std::to_string(count) + " is out of range";
    return std::nullopt;
  }
  Mailbox box;
  box.status = load32(p + 4);
  for (uint32_t i = 0; i < count; ++i) box.results.push_back(load32(p + 12 + 4 * i));
  return box;
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string guest_exe_path(const std::string& name) {
  return std::string(KELVANTOR_BINARY_DIR) + "/guest/" + name + ".exe";
}

}  // namespace kelvantor::test
