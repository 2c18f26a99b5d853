#include "core/ps1_exe.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "core/outside_file.h"

namespace Kelvantor {

static_assert(std::endian::native == std::endian::little,
              "the header record is read in place from little-endian bytes");

namespace {

constexpr uint32_t kPhysicalMask = 0x1FFFFFFF;
constexpr uint32_t kSegmentMask = 0xE0000000;
constexpr uint32_t kPageSize = 4096;
constexpr char kGuardMarker[8] = {'K', 'L', 'V', 'N', 'G', 'R', 'D', '1'};

bool exe_address_in_ram(uint32_t address) {
  const uint32_t segment = address & kSegmentMask;
  const bool known_segment = segment == 0x00000000 || segment == 0x80000000 || segment == 0xA0000000;
  return known_segment && (address & 0x1F800000) == 0;
}

const char* segment_name(uint32_t address) {
  switch (address & kSegmentMask) {
    case 0x00000000: return "KUSEG";
    case 0x80000000: return "KSEG0";
    case 0xA0000000: return "KSEG1";
    default: return "?";
  }
}

void warn_trailing_bytes(uint64_t size, uint64_t total, uint64_t program_size) {
  std::fprintf(stderr, "%s",
               fmt::format("kelvantor: PS-X EXE is {} bytes on disc; header declares {} (2048 + {}). Using the "
                           "header-declared program length and ignoring {} trailing bytes.\n",
                           size, total, program_size, size - total)
                   .c_str());
}

}  // namespace

uint32_t PS1ExeHeader::word_at(std::size_t offset) const {
  uint32_t value = 0;
  if (offset <= kPS1ExeHeaderSize - 4) {
    std::memcpy(&value, reinterpret_cast<const uint8_t*>(this) + offset, 4);
  }
  return value;
}

std::optional<PS1Executable> PS1ExeParser::parse_file(const std::filesystem::path& path, std::string& error) {
  // Opened without blocking (a FIFO, device or folder is refused), and read
  // no further than the header declares: a huge file is never read whole.
  KelvantorV4::OutsideFile in;
  if (!in.open(path.string(), 0)) {
    error = fmt::format("Failed to open file: {}", path.string());
    return std::nullopt;
  }
  const uint64_t size = in.size();
  if (size < kPS1ExeMinimumSize) {
    error = fmt::format("File too small: {} bytes (minimum {} bytes)", size, kPS1ExeMinimumSize);
    return std::nullopt;
  }
  PS1ExeHeader header;
  if (in.read_at(0, &header, kPS1ExeHeaderSize) != kPS1ExeHeaderSize) {
    error = "Failed to read file";
    return std::nullopt;
  }
  if (!validate_header(header, error)) return std::nullopt;
  const uint64_t total = kPS1ExeHeaderSize + uint64_t(header.program_size);
  if (size > total) warn_trailing_bytes(size, total, header.program_size);
  std::vector<uint8_t> bytes(static_cast<std::size_t>(std::min(size, total)), 0);
  if (in.read_at(0, bytes.data(), bytes.size()) != bytes.size()) {
    error = "Failed to read file";
    return std::nullopt;
  }
  return parse_buffer(bytes, error);
}

std::optional<PS1Executable> PS1ExeParser::parse_buffer(const std::vector<uint8_t>& bytes, std::string& error) {
  if (bytes.size() < kPS1ExeMinimumSize) {
    error = fmt::format("Buffer too small: {} bytes (minimum {} bytes)", bytes.size(), kPS1ExeMinimumSize);
    return std::nullopt;
  }
  PS1Executable exe;
  std::memcpy(&exe.header, bytes.data(), kPS1ExeHeaderSize);
  if (!validate_header(exe.header, error)) return std::nullopt;

  const uint64_t program_size = exe.header.program_size;
  const uint64_t total = kPS1ExeHeaderSize + program_size;
  if (bytes.size() < total) {
    error = fmt::format("File size mismatch: header specifies {} bytes total (2048 + {}), got {}", total,
                        program_size, bytes.size());
    return std::nullopt;
  }
  if (bytes.size() > total) warn_trailing_bytes(bytes.size(), total, program_size);
  exe.program.assign(bytes.begin() + kPS1ExeHeaderSize, bytes.begin() + static_cast<std::ptrdiff_t>(total));
  exe.analysis_guard_bytes = decode_analysis_guard_bytes(exe.header, exe.header.program_size);
  if (!exe.validate(error)) return std::nullopt;
  return exe;
}

bool PS1ExeParser::validate_header(const PS1ExeHeader& h, std::string& error) {
  if (std::memcmp(h.magic, "PS-X EXE", 8) != 0) {
    error = fmt::format("Invalid magic identifier. Expected 'PS-X EXE', got '{}'",
                        std::string(h.magic, strnlen(h.magic, sizeof h.magic)));
    return false;
  }
  const uint32_t load = h.load_address;
  const uint32_t size = h.program_size;
  if (!exe_address_in_ram(load)) {
    error = fmt::format(
        "Invalid load address 0x{:08X}. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, KSEG0 "
        "0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF",
        load);
    return false;
  }
  if (size == 0) {
    error = "Invalid file size: 0 bytes";
    return false;
  }
  if (size > kPS1MainRamSize) {
    error = fmt::format("Suspicious file size: {} bytes (> 8 MiB main-RAM window)", size);
    return false;
  }
  if ((load & (kPS1MainRamSize - 1)) + size > kPS1MainRamSize) {
    error = fmt::format("Load region overflows RAM: 0x{:08X}-0x{:08X} (beyond 0x{:08X})", load, load + size,
                        (load & kSegmentMask) | kPS1MainRamSize);
    return false;
  }
  const uint32_t entry = h.entry_pc;
  if (!exe_address_in_ram(entry)) {
    error = fmt::format("Invalid entry point 0x{:08X}. Must be in main RAM (KUSEG, KSEG0 or KSEG1)", entry);
    return false;
  }
  if ((entry & kSegmentMask) != (load & kSegmentMask)) {
    error = fmt::format(
        "Entry point 0x{:08X} ({}) and load address 0x{:08X} ({}) are in different segments; an image has one "
        "link segment",
        entry, segment_name(entry), load, segment_name(load));
    return false;
  }
  if (entry < load || entry >= load + size) {
    error = fmt::format(
        "Warning: Entry point 0x{:08X} is outside loaded range [0x{:08X}, 0x{:08X}). This may indicate "
        "overlay-based loading.",
        entry, load, load + size);
  }
  return true;
}

bool PS1Executable::validate(std::string& error) const {
  if (!PS1ExeParser::validate_header(header, error)) return false;
  const uint32_t size = header.program_size;
  if (program.size() != size) {
    error = fmt::format("Code data size mismatch: header specifies {} bytes, got {}", size, program.size());
    return false;
  }
  if (header.bss_size == 0) return true;

  const uint32_t load = header.load_address;
  const uint32_t bss = header.bss_start;
  const uint32_t load_phys = load & kPhysicalMask;
  const uint32_t bss_phys = bss & kPhysicalMask;
  const uint64_t end_phys = uint64_t(load_phys) + size;
  if (bss_phys >= end_phys) return true;
  if (bss_phys >= load_phys) {
    const auto first = program.begin() + (bss_phys - load_phys);
    if (std::all_of(first, program.end(), [](uint8_t b) { return b == 0; })) return true;
    error = fmt::format("BSS section [0x{:08X}, 0x{:08X}) overlaps non-zero code/data [0x{:08X}, 0x{:08X})", bss,
                        bss + header.bss_size, load, load + size);
    return false;
  }
  error = fmt::format("BSS section [0x{:08X}, 0x{:08X}) begins before code [0x{:08X}, 0x{:08X})", bss,
                      bss + header.bss_size, load, load + size);
  return false;
}

bool apply_static_analysis_bound(PS1Executable& exe, uint32_t text_size, std::string& error) {
  PS1ExeHeader& h = exe.header;
  const uint32_t load = h.load_address;
  const uint32_t size = h.program_size;
  if (text_size == 0) {
    error = "game.text_size must be nonzero";
    return false;
  }
  if (text_size % 4 != 0) {
    error = fmt::format("game.text_size 0x{:X} is not instruction-aligned", text_size);
    return false;
  }
  if (uint64_t(load & kPhysicalMask) + text_size > kPS1MainRamSize) {
    error = fmt::format("game.text_size 0x{:X} extends past PS1 RAM", text_size);
    return false;
  }
  const uint64_t covered_end = uint64_t(load) + std::min(text_size, size);
  if (h.entry_pc < load || h.entry_pc >= covered_end) {
    error = fmt::format("game.text_size 0x{:X} excludes entry_pc 0x{:08X}", text_size, h.entry_pc);
    return false;
  }
  if (text_size > size) {
    const uint64_t page_rounded = (uint64_t(size) + kPageSize - 1) / kPageSize * kPageSize;
    if (text_size == page_rounded) return true;
    error = fmt::format(
        "game.text_size 0x{:X} exceeds PS-X EXE size 0x{:X} and is not its canonical page-rounded reservation",
        text_size, size);
    return false;
  }
  if (text_size == size) return true;
  if (text_size % kPageSize != 0) {
    error = fmt::format("truncated game.text_size 0x{:X} must be 4 KiB page-aligned", text_size);
    return false;
  }
  if (exe.program.size() != size) {
    error = fmt::format("cannot apply analysis bound: EXE payload is {} bytes, header is {}", exe.program.size(),
                        size);
    return false;
  }
  h.program_size = text_size;
  exe.program.resize(text_size);
  exe.analysis_guard_bytes = 0;
  return true;
}

uint32_t decode_analysis_guard_bytes(const PS1ExeHeader& header, uint32_t program_size) {
  if (std::memcmp(header.analysis_guard_marker, kGuardMarker, sizeof kGuardMarker) != 0) return 0;
  const uint32_t count = header.analysis_guard_count;
  if (count < 1 || count > 4096 || count % 4 != 0) return 0;
  if (uint64_t(count) + 4 > program_size) return 0;
  return count;
}

}  // namespace Kelvantor
