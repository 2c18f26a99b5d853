// Register transfers (MTC2, MFC2, CTC2, CFC2) and the canonical backing.
#include <vector>

#include "gte_test_util.h"

namespace {

using namespace gte_test;

class GteTransfer : public GteTest {};

TEST_F(GteTransfer, WritingSxypPushesTheScreenFifo) {
  data(12, 0x00010001);
  data(13, 0x00020002);
  data(14, 0x00030003);
  EXPECT_EQ(cpu.cp2_data[15], 0x00030003u) << "SXY2 and SXYP move together";
  data(15, 0x00040004);
  EXPECT_EQ(data(12), 0x00020002u);
  EXPECT_EQ(data(13), 0x00030003u);
  EXPECT_EQ(data(14), 0x00040004u);
  EXPECT_EQ(data(15), 0x00040004u);
  EXPECT_EQ(cpu.cp2_data[15], 0x00040004u);
}

TEST_F(GteTransfer, IrgbSetsTheIrComponentsAndOrgbFollows) {
  data(28, 0xFFFF7FFF);
  EXPECT_EQ(data(9), 0xF80u);
  EXPECT_EQ(data(10), 0xF80u);
  EXPECT_EQ(data(11), 0xF80u);
  EXPECT_EQ(data(28), 0x7FFFu);
  EXPECT_EQ(data(29), 0x7FFFu);

  data(28, (3u << 10) | (2u << 5) | 1u);
  EXPECT_EQ(data(9), 1u << 7);
  EXPECT_EQ(data(10), 2u << 7);
  EXPECT_EQ(data(11), 3u << 7);
}

TEST_F(GteTransfer, OrgbPacksIrComponentsWithSaturation) {
  struct Case {
    int32_t ir;
    uint32_t component;
  } cases[] = {{0x1000, 31}, {3968, 31}, {3967, 30}, {0x80, 1}, {0x7F, 0}, {0, 0}, {-5, 0}};
  for (const Case& c : cases) {
    ir(c.ir, 0, 0);
    EXPECT_EQ(data(29), c.component) << "IR1 " << c.ir;
    ir(0, c.ir, 0);
    EXPECT_EQ(data(29), c.component << 5) << "IR2 " << c.ir;
    ir(0, 0, c.ir);
    EXPECT_EQ(data(28), c.component << 10) << "IR3 " << c.ir;
  }
  ir(0, 0, 0x1000);
  data(29, 0x7FFF);  // ORGB is read-only
  EXPECT_EQ(data(29), 31u << 10);
  EXPECT_EQ(data(9), 0u);
}

TEST_F(GteTransfer, HalfWordRegistersExtendAsTheConsoleDoes) {
  struct Case {
    uint32_t reg, written, read;
  } cases[] = {
      {1, 0x12348000, 0xFFFF8000}, {3, 0x00007FFF, 0x00007FFF}, {5, 0xFFFF0001, 0x00000001},
      {8, 0x0000F000, 0xFFFFF000}, {9, 0x0001FFFF, 0xFFFFFFFF}, {11, 0x00008001, 0xFFFF8001},
      {7, 0xFFFF8000, 0x00008000}, {16, 0x1234FFFF, 0x0000FFFF}, {19, 0xFFFF0002, 0x00000002},
      {6, 0xDEADBEEF, 0xDEADBEEF}, {24, 0x80000000, 0x80000000}, {0, 0x8000FFFF, 0x8000FFFF},
  };
  for (const Case& c : cases) {
    data(c.reg, c.written);
    EXPECT_EQ(data(c.reg), c.read) << "data register " << c.reg;
    EXPECT_EQ(cpu.cp2_data[c.reg], c.read) << "backing of data register " << c.reg;
  }
}

TEST_F(GteTransfer, ControlHalfWordsAreSignExtendedHIncluded) {
  for (uint32_t reg : {4u, 12u, 20u, 26u, 27u, 29u, 30u}) {
    ctrl(reg, 0x0000F000);
    EXPECT_EQ(ctrl(reg), 0xFFFFF000u) << "control register " << reg;
    ctrl(reg, 0xABCD7000);
    EXPECT_EQ(ctrl(reg), 0x00007000u) << "control register " << reg;
  }
  for (uint32_t reg : {0u, 5u, 13u, 24u, 28u}) {
    ctrl(reg, 0xABCD8000);
    EXPECT_EQ(ctrl(reg), 0xABCD8000u) << "control register " << reg;
  }
}

TEST_F(GteTransfer, FlagKeepsBits12To30AndSummarisesErrors) {
  struct Case {
    uint32_t written, stored;
  } cases[] = {
      {0xFFFF8000, 0xFFFF8000},  // bits 15-30 kept, error bits present: bit 31 set
      {0x7FFFFFFF, 0xFFFFF000},
      {0x00080000, 0x00080000},  // colour B saturation only: no summary
      {0x00001000, 0x00001000},  // IR0 saturation only: no summary
      {0x00000FFF, 0x00000000},  // low bits are not writable
      {0x80000000, 0x00000000},  // bit 31 is computed, not written
      {0x00002000, 0x80002000},  // SY2 saturation
      {0x00800000, 0x80800000},  // IR2 saturation
  };
  for (const Case& c : cases) {
    ctrl(31, c.written);
    EXPECT_EQ(ctrl(31), c.stored) << std::hex << "written 0x" << c.written;
  }
}

TEST_F(GteTransfer, LeadingBitCount) {
  struct Case {
    uint32_t lzcs, lzcr;
  } cases[] = {{0, 32},          {0xFFFFFFFF, 32}, {1, 31},          {0xFFFFFFFE, 31},
               {0x80000000, 1},  {0x7FFFFFFF, 1},  {0x00010000, 15}, {0xFFF00000, 12}};
  for (const Case& c : cases) {
    data(30, c.lzcs);
    EXPECT_EQ(data(30), c.lzcs);
    EXPECT_EQ(data(31), c.lzcr) << std::hex << "LZCS 0x" << c.lzcs;
    EXPECT_EQ(cpu.cp2_data[31], c.lzcr);
  }
  data(31, 5);  // LZCR is read-only
  EXPECT_EQ(data(31), 12u);
}

TEST_F(GteTransfer, RegisterNumbersAboveThirtyOneReadZeroAndIgnoreWrites) {
  data(6, 0x11223344);
  CPUState before = cpu;
  data(32, 0xFFFFFFFF);
  ctrl(40, 0xFFFFFFFF);
  EXPECT_EQ(0, std::memcmp(&before, &cpu, sizeof cpu));
  EXPECT_EQ(gte_read_data(&cpu, 32), 0u);
  EXPECT_EQ(gte_read_ctrl(&cpu, 63), 0u);
  // Only the low 8 bits name the register.
  EXPECT_EQ(gte_read_data(&cpu, 0x106), 0x11223344u);
}

// A backing written wholesale (state load), with no word in canonical form.
void raw_backing(CPUState& cpu) {
  cpu.cp2_data[1] = 0x0001FFFF;
  cpu.cp2_data[7] = 0xFFFF1234;
  cpu.cp2_data[9] = 0x00018000;
  cpu.cp2_data[10] = 0x00001000;
  cpu.cp2_data[11] = 0x00000100;
  cpu.cp2_data[14] = 0xAAAA5555;
  cpu.cp2_data[15] = 0;
  cpu.cp2_data[17] = 0xABCD0010;
  cpu.cp2_data[28] = cpu.cp2_data[29] = 0;
  cpu.cp2_data[30] = 0x00FFFFFF;
  cpu.cp2_data[31] = 7;
  cpu.cp2_ctrl[4] = 0x00018000;
  cpu.cp2_ctrl[26] = 0x0000F000;
}

TEST_F(GteTransfer, ReadsGiveCanonicalValuesOfARawBacking) {
  raw_backing(cpu);
  EXPECT_EQ(data(1), 0xFFFFFFFFu);
  EXPECT_EQ(data(9), 0xFFFF8000u);
  EXPECT_EQ(data(15), 0xAAAA5555u);
  EXPECT_EQ(data(17), 0x10u);
  EXPECT_EQ(data(29), (31u << 5) | (2u << 10));
  EXPECT_EQ(data(31), 8u);
  EXPECT_EQ(ctrl(4), 0xFFFF8000u);
  EXPECT_EQ(ctrl(26), 0xFFFFF000u);
}

TEST_F(GteTransfer, CanonicalizingAReplacedStateFixesEveryWordAndStartsANewTimeline) {
  raw_backing(cpu);
  const uint32_t generation = Kelvantor::GTE::gte_geometry_generation();
  gte_canonicalize_cpu_state(&cpu);
  EXPECT_EQ(cpu.cp2_data[1], 0xFFFFFFFFu);
  EXPECT_EQ(cpu.cp2_data[7], 0x1234u);
  EXPECT_EQ(cpu.cp2_data[9], 0xFFFF8000u);
  EXPECT_EQ(cpu.cp2_data[15], 0xAAAA5555u);
  EXPECT_EQ(cpu.cp2_data[17], 0x10u);
  EXPECT_EQ(cpu.cp2_data[28], (31u << 5) | (2u << 10));
  EXPECT_EQ(cpu.cp2_data[29], (31u << 5) | (2u << 10));
  EXPECT_EQ(cpu.cp2_data[31], 8u);
  EXPECT_EQ(cpu.cp2_ctrl[4], 0xFFFF8000u);
  EXPECT_EQ(cpu.cp2_ctrl[26], 0xFFFFF000u);
  EXPECT_EQ(Kelvantor::GTE::gte_geometry_generation(), generation + 1);
}

TEST_F(GteTransfer, UnpackingAndPackingGivesTheCanonicalBacking) {
  uint32_t seed = 0x12345678;
  for (int round = 0; round < 50; ++round) {
    for (uint32_t& w : cpu.cp2_data) w = seed = seed * 1664525u + 1013904223u;
    for (uint32_t& w : cpu.cp2_ctrl) w = seed = seed * 1664525u + 1013904223u;
    CPUState canonical = cpu;
    Kelvantor::GTE::gte_cpu_canonicalize_backing(&canonical);
    canonical.cp2_ctrl[31] &= 0x7FFFF000u;  // a state keeps only the writable FLAG bits
    Kelvantor::GTE::GTEState s;
    Kelvantor::GTE::gte_unpack(&cpu, s);
    Kelvantor::GTE::gte_pack(s, &cpu);
    for (int r = 0; r < 32; ++r) {
      EXPECT_EQ(cpu.cp2_data[r], canonical.cp2_data[r]) << "data " << r;
      EXPECT_EQ(cpu.cp2_ctrl[r], canonical.cp2_ctrl[r]) << "control " << r;
    }
    // Every transfer on the state reads what the backing transfer reads.
    for (uint32_t r = 0; r < 32; ++r) {
      EXPECT_EQ(Kelvantor::GTE::gte_mfc2(s, r), gte_read_data(&cpu, r)) << "data " << r;
      EXPECT_EQ(Kelvantor::GTE::gte_cfc2(s, r), gte_read_ctrl(&cpu, r)) << "control " << r;
    }
  }
}

TEST_F(GteTransfer, UnpackedStateTransfersFollowTheSameRules) {
  using namespace Kelvantor::GTE;
  GTEState s{};
  gte_mtc2(s, 12, 1);
  gte_mtc2(s, 13, 2);
  gte_mtc2(s, 14, 3);
  gte_mtc2(s, 15, 4);
  EXPECT_EQ(gte_mfc2(s, 12), 2u);
  EXPECT_EQ(gte_mfc2(s, 14), 4u);
  EXPECT_EQ(gte_mfc2(s, 15), 4u);
  gte_mtc2(s, 28, 0x7FFF);
  EXPECT_EQ(gte_mfc2(s, 9), 0xF80u);
  EXPECT_EQ(gte_mfc2(s, 29), 0x7FFFu);
  gte_mtc2(s, 29, 0);  // ignored
  gte_mtc2(s, 31, 0);  // ignored
  EXPECT_EQ(gte_mfc2(s, 28), 0x7FFFu);
  gte_mtc2(s, 30, 1);
  EXPECT_EQ(gte_mfc2(s, 31), 31u);
  gte_mtc2(s, 8, 0x8000);
  EXPECT_EQ(gte_mfc2(s, 8), 0xFFFF8000u);
  gte_mtc2(s, 16, 0xFFFFFFFF);
  EXPECT_EQ(gte_mfc2(s, 16), 0xFFFFu);

  gte_ctc2(s, 26, 0xF000);
  EXPECT_EQ(s.H, 0xF000u);
  EXPECT_EQ(gte_cfc2(s, 26), 0xFFFFF000u);
  gte_ctc2(s, 31, 0x00401000);
  EXPECT_EQ(gte_cfc2(s, 31), 0x00401000u);
  gte_ctc2(s, 31, 0x00041000);
  EXPECT_EQ(gte_cfc2(s, 31), 0x80041000u);
  gte_ctc2(s, 1, xy(-3, 7));
  EXPECT_EQ(s.RT[0][2], -3);
  EXPECT_EQ(s.RT[1][0], 7);
  gte_ctc2(s, 25, 0x12345678);
  EXPECT_EQ(s.OFY, 0x12345678);
  EXPECT_EQ(gte_cfc2(s, 32), 0u);
  EXPECT_EQ(gte_mfc2(s, 33), 0u);
}

}  // namespace
