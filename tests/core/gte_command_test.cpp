// Command results against values worked out by hand from the published GTE
// formulas (fixed point, 44-bit accumulators, saturation and FLAG bits).
#include <string>

#include "gte_script.h"
#include "gte_test_util.h"

namespace {

using namespace gte_test;

class GteCommand : public GteTest {
 protected:
  // RT identity, no translation, screen offset (160, 120), H = 0x100.
  void projection_setup() {
    identity(0);
    triple(5, 0, 0, 0);
    ctrl(24, 160u << 16);
    ctrl(25, 120u << 16);
    ctrl(26, 0x100);
    ctrl(27, 0x100);       // DQA
    ctrl(28, 0x100000);    // DQB
  }
  void expect_ir(int32_t a, int32_t b, int32_t c) {
    EXPECT_EQ(sdata(9), a);
    EXPECT_EQ(sdata(10), b);
    EXPECT_EQ(sdata(11), c);
  }
  void expect_mac(int32_t a, int32_t b, int32_t c) {
    EXPECT_EQ(sdata(25), a);
    EXPECT_EQ(sdata(26), b);
    EXPECT_EQ(sdata(27), c);
  }
};

TEST_F(GteCommand, RtpsProjectsV0AndDepthCues) {
  projection_setup();
  data(12, 0x11111111);
  data(13, 0x22222222);
  data(14, 0x33333333);
  data(17, 1);
  data(18, 2);
  data(19, 3);
  vec(0, 100, -50, 0x200);
  run(cmd(0x01));
  // q = H / SZ3 = 0x100 / 0x200 = 0x8000 (0.5 in 16.16).
  EXPECT_EQ(data(12), 0x22222222u);
  EXPECT_EQ(data(13), 0x33333333u);
  EXPECT_EQ(data(14), xy(210, 95));  // 100 / 2 + 160, -50 / 2 + 120
  EXPECT_EQ(data(15), xy(210, 95));
  EXPECT_EQ(data(16), 1u);
  EXPECT_EQ(data(17), 2u);
  EXPECT_EQ(data(18), 3u);
  EXPECT_EQ(data(19), 0x200u);
  expect_mac(100, -50, 0x200);
  expect_ir(100, -50, 0x200);
  EXPECT_EQ(data(24), 0x900000u);  // 0x8000 * 0x100 + 0x100000
  EXPECT_EQ(data(8), 0x900u);
  EXPECT_EQ(flag(), 0u);
}

TEST_F(GteCommand, RtptProjectsThreeVerticesAndDepthCuesTheLast) {
  projection_setup();
  data(19, 7);
  vec(0, 100, -50, 0x200);  // q = 0x8000
  vec(1, 200, 40, 0x400);   // q = 0x4000
  vec(2, -64, 64, 0x100);   // q = 0x10000
  run(cmd(0x30));
  EXPECT_EQ(data(12), xy(210, 95));
  EXPECT_EQ(data(13), xy(210, 130));
  EXPECT_EQ(data(14), xy(96, 184));
  EXPECT_EQ(data(16), 7u);
  EXPECT_EQ(data(17), 0x200u);
  EXPECT_EQ(data(18), 0x400u);
  EXPECT_EQ(data(19), 0x100u);
  expect_mac(-64, 64, 0x100);
  // MAC0 = 0x10000 * 0x100 + 0x100000 = 0x1100000; IR0 saturates at 0x1000
  // (bit 12, which does not raise the summary).
  EXPECT_EQ(data(24), 0x1100000u);
  EXPECT_EQ(data(8), 0x1000u);
  EXPECT_EQ(flag(), bit(12));
}

TEST_F(GteCommand, ProjectionSaturationAndDivisionCases) {
  struct Case {
    const char* what;
    int32_t x, y, z;
    bool sf;
    uint32_t sxy2, sz3, flag;
    int32_t ir1, ir2, ir3;
  } cases[] = {
      {"screen saturates both ways", 3000, -3000, 0x100, true, xy(0x3FF, -0x400), 0x100,
       kSummary | bit(14) | bit(13), 3000, -3000, 0x100},
      {"SZ3 = 0 overflows the division", 1, 1, 0, true, xy(161, 121), 0, kSummary | bit(17), 1, 1, 0},
      {"negative depth clamps SZ3", 1, 1, -5, true, xy(161, 121), 0, kSummary | bit(18) | bit(17), 1, 1, -5},
      {"without sf IR1/IR2 saturate, IR3 quietly", 100, -50, 0x200, false, xy(0x3FF, -0x400), 0x200,
       kSummary | bit(24) | bit(23) | bit(14) | bit(13), 0x7FFF, -0x8000, 0x7FFF},
      {"IR3 flag follows the depth, not IR3", 0, 0, 0x7FFF, false, xy(160, 120), 0x7FFF,
       kSummary | bit(24) | bit(23), 0, 0, 0x7FFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    projection_setup();
    ctrl(27, 0);
    ctrl(28, 0);
    vec(0, c.x, c.y, c.z);
    run(cmd(0x01, c.sf));
    EXPECT_EQ(data(14), c.sxy2);
    EXPECT_EQ(data(19), c.sz3);
    expect_ir(c.ir1, c.ir2, c.ir3);
    if (std::string(c.what).rfind("IR3 flag", 0) == 0) continue;  // see below
    EXPECT_EQ(flag(), c.flag);
  }
}

TEST_F(GteCommand, RtpsIr3FlagUsesTheUnshiftedDepth) {
  // sf = 0: MAC3 = 0x7FFF * 0x1000 saturates IR3 quietly; MAC3 >> 12 fits.
  projection_setup();
  ctrl(27, 0);
  ctrl(28, 0);
  vec(0, 0, 0, 0x7FFF);
  run(cmd(0x01, false));
  EXPECT_EQ(sdata(11), 0x7FFF);
  EXPECT_EQ(flag() & bit(22), 0u);
  // A depth that does not fit 16 signed bits sets it, whatever sf says.
  triple(5, 0, 0, 0x10000);
  vec(0, 0, 0, 0);
  run(cmd(0x01, true));
  EXPECT_NE(flag() & bit(22), 0u);
  EXPECT_EQ(sdata(11), 0x7FFF);
  EXPECT_EQ(data(19), 0xFFFFu);
  EXPECT_NE(flag() & bit(18), 0u);
}

TEST_F(GteCommand, DepthCueSaturatesIr0BothWays) {
  struct Case {
    int32_t dqa, dqb;
    int32_t mac0, ir0;
    uint32_t flag;
  } cases[] = {
      {0x100, 0x100000, 0x900000, 0x900, 0},
      {-0x100, 0, -0x800000, 0, bit(12)},
      {0, 0x2000000, 0x2000000, 0x1000, bit(12)},
      // 0x8000 * 0x7FFF + 0x7FFFFFFF does not fit MAC0.
      {0x7FFF, 0x7FFFFFFF, static_cast<int32_t>(0x8000u * 0x7FFFu + 0x7FFFFFFFu), 0x1000,
       kSummary | bit(16) | bit(12)},
  };
  for (const Case& c : cases) {
    projection_setup();
    ctrl(27, static_cast<uint32_t>(c.dqa));
    ctrl(28, static_cast<uint32_t>(c.dqb));
    vec(0, 100, -50, 0x200);  // q = 0x8000
    run(cmd(0x01));
    EXPECT_EQ(sdata(24), c.mac0) << c.dqa << " " << c.dqb;
    EXPECT_EQ(sdata(8), c.ir0) << c.dqa << " " << c.dqb;
    EXPECT_EQ(flag(), c.flag) << c.dqa << " " << c.dqb;
  }
}

TEST(GteDivision, ReciprocalDivisionOfPerspective) {
  // Worked through the table method by hand: each of these lands exactly.
  struct Case {
    uint32_t h, sz3, q;
  } cases[] = {{0x100, 0x200, 0x8000},  {0x100, 0x400, 0x4000}, {0x100, 0x100, 0x10000},
               {0xF000, 0xF000, 0x10000}, {900, 900, 0x10000},   {800, 800, 0x10000},
               {900, 1800, 0x8000},     {900, 3600, 0x4000},
               // H not below twice SZ3 overflows.
               {0x200, 0x100, 0x1FFFF},  {1, 0, 0x1FFFF},         {0, 0, 0x1FFFF}};
  for (const Case& c : cases) {
    EXPECT_EQ(Kelvantor::GTE::gte_unr_divide(c.h, c.sz3), c.q) << c.h << " / " << c.sz3;
  }
  EXPECT_EQ(Kelvantor::GTE::gte_unr_divide(0, 5), 0u);
  EXPECT_EQ(Kelvantor::GTE::gte_unr_divide(0xFFFF, 0x8000), 0x1FFFEu) << "just below the cap";
}

TEST_F(GteCommand, RtpsTreatsHAsUnsigned) {
  // CFC2 gives H sign-extended, the divider uses 0xF000: H = SZ3 gives q = 1.
  projection_setup();
  ctrl(26, 0x0000F000);
  EXPECT_EQ(ctrl(26), 0xFFFFF000u);
  ctrl(27, 0);
  ctrl(28, 0);
  triple(5, 0, 0, 0xF000);  // SZ3 = 0xF000
  vec(0, 37, -21, 0);
  run(cmd(0x01));
  EXPECT_EQ(data(19), 0xF000u);
  EXPECT_EQ(data(14), xy(160 + 37, 120 - 21));
  EXPECT_EQ(flag() & bit(17), 0u);
}

TEST_F(GteCommand, NclipGivesTheSignedArea) {
  struct Case {
    int32_t x0, y0, x1, y1, x2, y2;
    int32_t mac0;
    uint32_t flag;
  } cases[] = {
      {0, 0, 10, 0, 0, 10, 100, 0},
      {0, 0, 0, 10, 10, 0, -100, 0},
      {0, 0, 5, 5, 10, 10, 0, 0},
      {-1024, -1024, 1023, -1024, -1024, 1023, 2047 * 2047, 0},
      // 65535^2 = 0xFFFE0001 does not fit MAC0: positive overflow.
      {-32768, -32768, 32767, -32768, -32768, 32767, -131071, kSummary | bit(16)},
  };
  for (const Case& c : cases) {
    data(12, xy(c.x0, c.y0));
    data(13, xy(c.x1, c.y1));
    data(14, xy(c.x2, c.y2));
    run(cmd(0x06));
    EXPECT_EQ(sdata(24), c.mac0);
    EXPECT_EQ(flag(), c.flag);
  }
}

TEST_F(GteCommand, AverageDepths) {
  struct Case {
    uint32_t op;
    int32_t zsf;
    uint32_t sz[4];
    int32_t mac0;
    uint32_t otz, flag;
  } cases[] = {
      {0x2D, 0x155, {9999, 100, 200, 300}, 204600, 49, 0},
      {0x2E, 0x100, {100, 200, 300, 400}, 256000, 62, 0},
      {0x2D, -1, {0, 100, 200, 300}, -600, 0, kSummary | bit(18)},
      // 0x7FFF * 3 * 0xFFFF = 6442156035: MAC0 overflows, OTZ saturates.
      {0x2D, 0x7FFF, {0, 0xFFFF, 0xFFFF, 0xFFFF}, 2147188739, 0xFFFF, kSummary | bit(18) | bit(16)},
  };
  for (const Case& c : cases) {
    ctrl(c.op == 0x2D ? 29 : 30, static_cast<uint32_t>(c.zsf));
    for (int i = 0; i < 4; ++i) data(16 + i, c.sz[i]);
    run(cmd(c.op));
    EXPECT_EQ(sdata(24), c.mac0);
    EXPECT_EQ(data(7), c.otz);
    EXPECT_EQ(flag(), c.flag);
  }
}

class GteMvmva : public GteCommand {
 protected:
  void SetUp() override {
    GteCommand::SetUp();
    const int32_t rt[9] = {0x1000, 0x800, 0, 0, 0x1000, -0x1000, 0x2000, 0, 0x1000};
    matrix(0, rt);
    triple(5, 5, -7, 100);
    vec(0, 10, 20, 30);
  }
};

TEST_F(GteMvmva, RotationTimesVectorPlusTranslation) {
  run(cmd(0x12, true, false, 0, 0, 0));
  expect_mac(25, -17, 150);
  expect_ir(25, -17, 150);
  EXPECT_EQ(flag(), 0u);
  run(cmd(0x12, true, true, 0, 0, 0));
  expect_mac(25, -17, 150);
  expect_ir(25, 0, 150);
  EXPECT_EQ(flag(), kSummary | bit(23));
}

TEST_F(GteMvmva, FarColourTranslationOnlyReachesTheFlags) {
  triple(21, 0x10000, 0, 0x7FFFFFFF);
  run(cmd(0x12, true, false, 0, 0, 2));
  // Stored results keep only the second and third columns.
  expect_mac(10, -10, 30);
  expect_ir(10, -10, 30);
  // The dropped partial products still flag: IR1 (65546 > 0x7FFF), MAC3
  // positive overflow and IR3.
  EXPECT_EQ(flag(), kSummary | bit(28) | bit(24) | bit(22));
}

TEST_F(GteMvmva, SubstituteMatrixAndVectorSelectors) {
  const int32_t rt[9] = {0, 0, 0x800, 0, 0x400, 0, 0, 0, 0};
  matrix(0, rt);
  data(6, rgb(0x10, 0, 0, 0));
  data(8, 0x1000);
  run(cmd(0x12, true, false, 3, 0, 3));
  // Rows: [-R*16, R*16, IR0], [RT13 x3], [RT22 x3] with V0 = (10, 20, 30).
  expect_mac(30, 30, 15);

  identity(8);
  triple(13, 10, 20, 30);
  ir(1, 2, 3);
  run(cmd(0x12, true, false, 1, 3, 1));  // light matrix, IR vector, BK
  expect_mac(11, 22, 33);

  const int32_t lcm[9] = {0, 0x1000, 0, 0, 0, 0x1000, 0x1000, 0, 0};
  matrix(16, lcm);
  vec(2, 7, 8, 9);
  run(cmd(0x12, true, false, 2, 2, 3));  // light colour matrix, V2, none
  expect_mac(8, 9, 7);
}

TEST_F(GteMvmva, AccumulatorOverflowSetsTheMacBits) {
  const int32_t rt[9] = {0x7FFF, 0, 0, -0x8000, 0, 0, 0, 0, 0};
  matrix(0, rt);
  triple(5, 0x7FFFFFFF, static_cast<int32_t>(0x80000000u), 0);
  vec(0, 0x7FFF, 0, 0);
  run(cmd(0x12, true, false, 0, 0, 0));
  // 0x7FFFFFFF * 0x1000 + 0x7FFF * 0x7FFF passes 2^43 - 1 and wraps to
  // -8795019350015 in 44 bits; -2^43 - 0x8000 * 0x7FFF wraps to
  // 8795019313152. The IR saturations follow the wrapped values.
  expect_mac(-2147221521, 2147221512, 0);
  expect_ir(-0x8000, 0x7FFF, 0);
  EXPECT_EQ(flag(), kSummary | bit(30) | bit(26) | bit(24) | bit(23));
}

TEST_F(GteCommand, SquareAndOuterProduct) {
  ir(3, -4, 0x200);
  run(cmd(0x28, false));
  expect_mac(9, 16, 0x40000);
  expect_ir(9, 16, 0x7FFF);
  EXPECT_EQ(flag(), bit(22)) << "IR3 saturation does not raise the summary";

  ir(0x1000, -0x2000, 0x100);
  run(cmd(0x28, true));
  expect_mac(0x1000, 0x4000, 0x10);
  EXPECT_EQ(flag(), 0u);

  const int32_t rt[9] = {0x1000, 0, 0, 0, 0x2000, 0, 0, 0, 0x3000};
  matrix(0, rt);
  ir(2, 5, -1);
  run(cmd(0x0C, true));
  expect_mac(-17, 7, 1);
  expect_ir(-17, 7, 1);
  ir(2, 5, -1);
  run(cmd(0x0C, true, true));
  expect_ir(0, 7, 1);
  EXPECT_EQ(flag(), kSummary | bit(24));
}

class GteColour : public GteCommand {
 protected:
  void SetUp() override {
    GteCommand::SetUp();
    data(20, 0xAAAAAAAA);
    data(21, 0xBBBBBBBB);
    data(22, 0xCCCCCCCC);
  }
  void expect_fifo_pushed(uint32_t rgb2) {
    EXPECT_EQ(data(20), 0xBBBBBBBBu);
    EXPECT_EQ(data(21), 0xCCCCCCCCu);
    EXPECT_EQ(data(22), rgb2);
  }
};

TEST_F(GteColour, DepthCueOfRgbc) {
  data(6, rgb(0x80, 0x40, 0x20, 0x2C));
  triple(21, 0x1000, 0, 0x800);
  data(8, 0x800);
  run(cmd(0x10));
  expect_mac(0xC00, 0x200, 0x500);
  expect_ir(0xC00, 0x200, 0x500);
  expect_fifo_pushed(rgb(0xC0, 0x20, 0x50, 0x2C));
  EXPECT_EQ(flag(), 0u);

  triple(21, 0x10000, 0, 0x800);
  run(cmd(0x10));
  EXPECT_EQ(sdata(25), 0x47FF);
  EXPECT_EQ(data(22) & 0xFF, 0xFFu);
  EXPECT_EQ(flag(), kSummary | bit(24) | bit(21));

  // Colour saturation alone does not raise the summary.
  triple(21, 0, 0, 0);
  data(6, rgb(0xFF, 0, 0, 0x2C));
  data(8, -0x1000);
  run(cmd(0x10));
  EXPECT_EQ(data(22), rgb(0xFF, 0, 0, 0x2C));
  EXPECT_EQ(flag(), bit(21));
}

TEST_F(GteColour, DepthCueTripleWalksTheFifo) {
  data(6, rgb(0, 0, 0, 0x5A));
  data(20, rgb(1, 2, 3, 0x99));
  data(21, rgb(4, 5, 6, 0x98));
  data(22, rgb(0x10, 0x20, 0x30, 0x97));
  data(8, 0);  // IR0 = 0 keeps each colour, the code comes from RGBC
  run(cmd(0x2A));
  EXPECT_EQ(data(20), rgb(1, 2, 3, 0x5A));
  EXPECT_EQ(data(21), rgb(4, 5, 6, 0x5A));
  EXPECT_EQ(data(22), rgb(0x10, 0x20, 0x30, 0x5A));
  expect_mac(0x100, 0x200, 0x300);
}

TEST_F(GteColour, InterpolationTowardsTheFarColour) {
  data(6, rgb(0, 0, 0, 0x11));
  triple(21, 0x1000, 0, 0);
  data(8, 0x800);
  ir(0x100, 0x200, -0x100);
  run(cmd(0x11));
  expect_mac(0x880, 0x100, -0x80);
  expect_ir(0x880, 0x100, -0x80);
  expect_fifo_pushed(rgb(0x88, 0x10, 0, 0x11));
  EXPECT_EQ(flag(), bit(19));

  ir(0x100, 0x200, -0x100);
  run(cmd(0x11, true, true));
  expect_ir(0x880, 0x100, 0);
  EXPECT_EQ(flag(), bit(22) | bit(19));
}

TEST_F(GteColour, ColourColourAndItsDepthCuedForms) {
  identity(16);
  data(6, rgb(0x80, 0x80, 0x80, 0x33));
  triple(21, 0x100, 0x200, 0x300);

  ir(0x1000, 0x800, 0x400);
  run(cmd(0x1C));  // CC
  expect_mac(0x800, 0x400, 0x200);
  expect_fifo_pushed(rgb(0x80, 0x40, 0x20, 0x33));

  ir(0x1000, 0x800, 0x400);
  data(8, 0x1000);
  triple(13, 0x10, 0, 0);  // BK only reaches CDP's light colour step
  run(cmd(0x14));          // CDP: IR0 = 1.0 lands on the far colour
  expect_mac(0x100, 0x200, 0x300);
  EXPECT_EQ(data(22), rgb(0x10, 0x20, 0x30, 0x33));

  ir(0x1000, 0x800, 0x400);
  data(8, 0x800);
  run(cmd(0x29));  // DCPL: half way
  expect_mac(0x480, 0x300, 0x280);
  EXPECT_EQ(data(22), rgb(0x48, 0x30, 0x28, 0x33));
  EXPECT_EQ(flag(), 0u);
}

class GteNormalColour : public GteColour {
 protected:
  void SetUp() override {
    GteColour::SetUp();
    identity(8);
    identity(16);
    triple(13, 0x100, 0, 0x300);
    data(6, rgb(0x80, 0x40, 0xFF, 0x3C));
    vec(0, 0x800, 0x400, -0x200);
    vec(1, 0, 0, 0);
    vec(2, 0x1000, 0x1000, 0x1000);
  }
};

TEST_F(GteNormalColour, NcsLightsTheNormal) {
  run(cmd(0x1E));
  expect_mac(0x900, 0x400, 0x100);
  expect_fifo_pushed(rgb(0x90, 0x40, 0x10, 0x3C));
  EXPECT_EQ(flag(), 0u);

  run(cmd(0x1E, true, true));  // lm clamps the negative light term
  expect_mac(0x900, 0x400, 0x300);
  EXPECT_EQ(data(22), rgb(0x90, 0x40, 0x30, 0x3C));
  EXPECT_EQ(flag(), bit(22));
}

TEST_F(GteNormalColour, NctLightsThreeNormals) {
  run(cmd(0x20));
  EXPECT_EQ(data(20), rgb(0x90, 0x40, 0x10, 0x3C));
  EXPECT_EQ(data(21), rgb(0x10, 0x00, 0x30, 0x3C));
  EXPECT_EQ(data(22), rgb(0xFF, 0xFF, 0xFF, 0x3C));
  expect_mac(0x1100, 0x1000, 0x1300);
  EXPECT_EQ(flag(), bit(21) | bit(20) | bit(19));
}

TEST_F(GteNormalColour, NccsAndNcdsMultiplyByTheColour) {
  run(cmd(0x1B));
  expect_mac(0x480, 0x100, 0xFF);
  expect_fifo_pushed(rgb(0x48, 0x10, 0x0F, 0x3C));

  triple(21, 0x100, 0x200, 0x300);
  data(8, 0x800);
  run(cmd(0x13));
  expect_mac(0x2C0, 0x180, 0x1FF);
  EXPECT_EQ(data(22), rgb(0x2C, 0x18, 0x1F, 0x3C));
  EXPECT_EQ(flag(), 0u);
}

TEST_F(GteNormalColour, TripleFormsEqualThreeSingleCommands) {
  triple(21, 0x100, 0x200, 0x300);
  data(8, 0x800);
  struct Case {
    uint32_t single, triple;
  } cases[] = {{0x13, 0x16}, {0x1B, 0x3F}, {0x1E, 0x20}};
  for (const Case& c : cases) {
    CPUState start = cpu;
    uint32_t expected[3];
    for (int i = 0; i < 3; ++i) {
      cpu = start;
      const uint32_t v = cpu.cp2_data[2 * i], vz = cpu.cp2_data[2 * i + 1];
      data(0, v);
      data(1, vz);
      run(cmd(c.single));
      expected[i] = data(22);
    }
    cpu = start;
    run(cmd(c.triple));
    EXPECT_EQ(data(20), expected[0]) << "opcode " << c.triple;
    EXPECT_EQ(data(21), expected[1]) << "opcode " << c.triple;
    EXPECT_EQ(data(22), expected[2]) << "opcode " << c.triple;
    cpu = start;
  }
}

TEST_F(GteColour, GeneralPurposeInterpolation) {
  data(6, rgb(0, 0, 0, 0x77));
  data(8, 0x800);
  data(25, 0x55);  // GPF starts from zero, whatever MAC holds
  data(26, 0x66);
  data(27, 0x77);
  ir(0x200, -0x100, 0x2000);
  run(cmd(0x3D));  // GPF
  expect_mac(0x100, -0x80, 0x1000);
  expect_fifo_pushed(rgb(0x10, 0, 0xFF, 0x77));
  EXPECT_EQ(flag(), bit(20) | bit(19));

  data(25, 0x10);
  data(26, 0x20);
  data(27, 0x30);
  ir(0x200, -0x100, 0x2000);
  run(cmd(0x3E));  // GPL adds to MAC
  expect_mac(0x110, -0x60, 0x1030);
  EXPECT_EQ(data(22), rgb(0x11, 0, 0xFF, 0x77));
}

TEST_F(GteCommand, EveryCommandStartsWithAClearFlag) {
  ctrl(31, 0x7FFFF000);
  ir(1, 1, 1);
  run(cmd(0x28));
  EXPECT_EQ(flag(), 0u);
}

TEST_F(GteCommand, UnknownCommandIsReportedOnceCountedAndChangesNothing) {
  projection_setup();
  vec(0, 1, 2, 3);
  ctrl(31, 0x00001000);
  const CPUState before = cpu;
  const uint64_t count = gte_unknown_command_count();
  testing::internal::CaptureStderr();
  run(cmd(0x00));
  gte_execute(&cpu, cmd(0x1A));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(0, std::memcmp(&before, &cpu, sizeof cpu));
  EXPECT_EQ(gte_unknown_command_count(), count + 2);
  // One line for the process (an earlier test may already have printed it).
  if (count == 0) {
    EXPECT_NE(err.find("kelvantor: unknown GTE command word 0x4A080000"), std::string::npos) << err;
    EXPECT_EQ(err.find("0x4A08001A"), std::string::npos) << "printed only the first time";
  } else {
    EXPECT_EQ(err, "");
  }
  // And the GTE still works afterwards.
  ir(2, 0, 0);
  run(cmd(0x28));
  EXPECT_EQ(sdata(25), 0);  // 2 * 2 >> 12
  ir(2, 0, 0);
  run(cmd(0x28, false));
  EXPECT_EQ(sdata(25), 4);
}

TEST_F(GteCommand, ProjectionObserverMayMoveTheCameraForOneCommand) {
  projection_setup();
  ctrl(27, 0);
  ctrl(28, 0);
  vec(0, 100, -50, 0x200);
  static int calls;
  calls = 0;
  g_psx_projection_command = [](CPUState* c, uint32_t command, int) -> int {
    ++calls;
    EXPECT_EQ(command & 63, 0x01u);
    c->cp2_ctrl[5] = 20;  // TRX
    return 1;
  };
  run(cmd(0x01));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(sdata(25), 120);               // the moved camera was used
  EXPECT_EQ(data(14), xy(220, 95));
  EXPECT_EQ(ctrl(5), 0u) << "the game's translation is put back";
  run(cmd(0x28));
  EXPECT_EQ(calls, 1) << "only projections are observed";

  g_psx_projection_command = [](CPUState*, uint32_t, int) -> int { return 0; };
  run(cmd(0x01));
  EXPECT_EQ(sdata(25), 100);
}

TEST_F(GteCommand, ReplaySandboxOpensOnce) {
  EXPECT_EQ(gte_replay_side_effects_begin(), 1);
  EXPECT_EQ(gte_replay_side_effects_begin(), 0);
  // Commands still compute inside the sandbox.
  ir(3, 0, 0);
  run(cmd(0x28, false));
  EXPECT_EQ(sdata(25), 9);
  // The end answers what closing the precision suppression answered: whether
  // tracking is active again (off here).
  EXPECT_EQ(gte_replay_side_effects_end(), 0);
  EXPECT_EQ(gte_replay_side_effects_end(), 0);
  EXPECT_EQ(gte_get_exec_count(), 0u);
  // With tracking on, the sandbox suspends it and its end resumes it.
  ASSERT_EQ(pgxp_set_enabled(1), 1);
  EXPECT_EQ(gte_replay_side_effects_begin(), 1);
  EXPECT_EQ(pgxp_active(), 0);
  EXPECT_EQ(gte_replay_side_effects_end(), 1);
  EXPECT_EQ(pgxp_active(), 1);
  pgxp_set_enabled(0);
}

// The script of guest/gte_vectors.h on the GTE driven directly: every value
// worked by hand, and with the cases whose sums pass 32 bits (sf = 0, both
// directions, lm = 0 and 1) all 64 words before and after each command.
TEST_F(GteCommand, ScriptVectorsGiveTheHandWorkedWords) {
  const auto dumps = script_reference_dumps();
  ASSERT_GE(dumps.size(), 180u);
  const int checked = check_script_expectations([&](size_t n, uint32_t r) { return dumps.at(n)[r]; });
  EXPECT_GT(checked, 5000);
}

}  // namespace
