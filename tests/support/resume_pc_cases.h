// The resume-PC rule's cases, shared by every test of a path that resumes a
// restored machine (rollback snapshots, save-state slots, rewind), so they
// all hold the same PCs to the same answer.
#pragma once

#include <cstdint>

namespace kelvantor::test {

struct ResumePcCase {
  uint32_t pc;
  uint32_t ram;  // live RAM size the PC is judged against
  int ok;        // 1: a restored machine may resume there
};

inline constexpr uint32_t kRam2M = 2u << 20, kRam8M = 8u << 20;

inline constexpr ResumePcCase kResumePcCases[] = {
    {0x80000080u, kRam2M, 0}, {0x80000000u, kRam2M, 0}, {0xBFC00180u, kRam2M, 0}, {0x00000800u, kRam2M, 0},
    {0x80000FFCu, kRam2M, 0}, {0x80010002u, kRam2M, 0}, {0u, kRam2M, 0},          {0xBFC00000u, kRam2M, 1},
    {0x80010000u, kRam2M, 1}, {0x80001000u, kRam2M, 1}, {0xA0010000u, kRam2M, 1}, {0x801FFFFCu, kRam2M, 1},
    {0x80200000u, kRam2M, 0}, {0x80200000u, kRam8M, 1}, {0xA0000084u, kRam2M, 0}, {0x1F800100u, kRam2M, 0},
};

}  // namespace kelvantor::test
