// PS-X EXE images: reading, validation against the PS1's main RAM, the
// text-size bound of the per-title configuration and the analysis-guard
// marker of the header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Kelvantor {

inline constexpr std::size_t kPS1ExeHeaderSize = 2048;
// The header plus one instruction.
inline constexpr std::size_t kPS1ExeMinimumSize = kPS1ExeHeaderSize + 4;
inline constexpr uint32_t kPS1MainRamSize = 0x800000;

// The 2048 header bytes as they lie in the file (little-endian words). Bytes
// that no field names are carried unchanged.
struct PS1ExeHeader {
  char magic[8];                    // 0x000 "PS-X EXE"
  uint8_t reserved_08[8];           // 0x008
  uint32_t entry_pc;                // 0x010
  uint32_t initial_gp;              // 0x014
  uint32_t load_address;            // 0x018
  uint32_t program_size;            // 0x01C, header excluded
  uint32_t data_address;            // 0x020
  uint32_t data_size;               // 0x024
  uint32_t bss_start;               // 0x028
  uint32_t bss_size;                // 0x02C, 0 = no BSS
  uint32_t stack_address;           // 0x030
  uint32_t stack_offset;            // 0x034
  uint8_t reserved_38[0x7E0 - 0x38];
  char analysis_guard_marker[8];    // 0x7E0 "KLVNGRD1"
  uint32_t analysis_guard_count;    // 0x7E8
  uint8_t reserved_7ec[0x800 - 0x7EC];

  // Any little-endian header word by byte offset (offset + 4 <= 2048).
  uint32_t word_at(std::size_t offset) const;
};
static_assert(sizeof(PS1ExeHeader) == kPS1ExeHeaderSize, "PS-X EXE header is 2048 bytes");

struct PS1Executable {
  PS1ExeHeader header{};
  std::vector<uint8_t> program;        // exactly header.program_size bytes once parsed
  uint32_t analysis_guard_bytes = 0;   // trailing program bytes the marker declares

  bool validate(std::string& error) const;
};

class PS1ExeParser {
 public:
  static std::optional<PS1Executable> parse_file(const std::filesystem::path& path, std::string& error);
  static std::optional<PS1Executable> parse_buffer(const std::vector<uint8_t>& bytes, std::string& error);
  static bool validate_header(const PS1ExeHeader& header, std::string& error);
};

// Bounds the program to the configured text size (see the .cpp for the
// rules); may shorten the program. Returns false with `error` set on refusal.
bool apply_static_analysis_bound(PS1Executable& executable, uint32_t text_size, std::string& error);

// The analysis-guard byte count of a header: 0 unless the marker matches and
// the stored count is 1..4096, a multiple of 4 and leaves room for one word.
uint32_t decode_analysis_guard_bytes(const PS1ExeHeader& header, uint32_t program_size);

}  // namespace Kelvantor
