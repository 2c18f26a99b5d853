// Reads the result mailbox that guest test programs fill (tools/guest/mailbox.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvantor::test {

struct Mailbox {
  uint32_t status = 0;
  std::vector<uint32_t> results;
};

// Guest address and magic of the mailbox; they match tools/guest/mailbox.h.
constexpr uint32_t kMailboxAddress = 0x80001000u;
constexpr uint32_t kMailboxMagic = 0x4B564D42u;
constexpr uint32_t kMailboxMaxResults = 60u;

// Reads the mailbox out of a copy of main RAM (the first byte is physical
// address 0). Empty while the guest has not finished or the block is
// malformed; `why` then says which.
std::optional<Mailbox> read_mailbox(const uint8_t* ram, size_t ram_size, std::string* why = nullptr);

// Reads a whole file; empty when it cannot be read.
std::vector<uint8_t> read_file(const std::string& path);

// Path of a guest program built by kelvantor_guest_exe.
std::string guest_exe_path(const std::string& name);

}  // namespace kelvantor::test
