// The symbol table of a guest program's ELF file (the one the guest
// toolchain leaves beside the .exe), for tests that name guest code by
// symbol.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace kelvantor::test {

// Named symbols of a 32-bit little-endian ELF file and their values; empty
// when the file is missing or not such a file.
std::map<std::string, uint32_t> guest_elf_symbols(const std::string& path);

}  // namespace kelvantor::test
