// The fixed-point helpers of the guest's GTE header (tools/guest/gte.h),
// compiled for the host: the sine table over every angle against the C
// library's, the integer square root, vector normalisation, and the
// rotation-matrix builder (orthonormal, turning the right way).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "tools/guest/gte.h"

namespace {

constexpr double kTurn = 6.283185307179586;

TEST(GuestGteMath, SineFollowsTheCircleOverEveryAngleAndCosineLeadsByAQuarter) {
  int worst = 0;
  for (int a = -4096; a < 8192; ++a) {
    const int want = static_cast<int>(std::lround(4096.0 * std::sin(a * kTurn / 4096.0)));
    const int got = gte_sin(a);
    worst = std::max(worst, std::abs(got - want));
    ASSERT_LE(std::abs(got - want), 2) << "sin of angle " << a;
    ASSERT_EQ(gte_cos(a), gte_sin(a + 1024)) << "cos of angle " << a;
  }
  // The quadrant points exactly.
  const struct {
    int angle, sin;
  } exact[] = {{0, 0}, {1024, 4096}, {2048, 0}, {3072, -4096}, {4096, 0}, {-1024, -4096}};
  for (const auto &e : exact) EXPECT_EQ(gte_sin(e.angle), e.sin) << "angle " << e.angle;
}

TEST(GuestGteMath, SquareRootIsTheFloorOfTheRealOne) {
  const uint32_t values[] = {0, 1, 2, 3, 4, 15, 16, 17, 4095, 4096, 99999, 16777216, 0x7FFFFFFFu, 0xFFFFFFFFu};
  for (uint32_t v : values) {
    const uint64_t r = gte_isqrt(v);
    EXPECT_LE(r * r, v) << v;
    EXPECT_GT((r + 1) * (r + 1), v) << v;
  }
}

TEST(GuestGteMath, NormalisedVectorsHaveLength4096AndKeepTheirDirection) {
  const struct {
    int x, y, z;
  } cases[] = {{1, 0, 0}, {0, -3, 0}, {-1, -3, -2}, {2, 1, 1}, {30000, -20000, 5}, {-32000, 32000, 32000}, {7, 7, 7}};
  for (const auto &c : cases) {
    GteVec v{};
    gte_normalize(c.x, c.y, c.z, &v);
    const double len = std::sqrt(double(v.vx) * v.vx + double(v.vy) * v.vy + double(v.vz) * v.vz);
    EXPECT_NEAR(len, 4096.0, 6.0) << c.x << "," << c.y << "," << c.z;
    const double in = std::sqrt(double(c.x) * c.x + double(c.y) * c.y + double(c.z) * c.z);
    EXPECT_NEAR(v.vx, 4096.0 * c.x / in, 6.0);
    EXPECT_NEAR(v.vy, 4096.0 * c.y / in, 6.0);
    EXPECT_NEAR(v.vz, 4096.0 * c.z / in, 6.0);
  }
}

// Rotation matrices: R * R^T is the identity, the determinant is +1, R is
// Rz * Ry * Rx worked out in doubles, and about y alone R turns +z towards
// +x (the scene's camera relies on it).
TEST(GuestGteMath, RotationsAreOrthonormalAndTurnTheRightWay) {
  const struct {
    int ax, ay, az;
  } angles[] = {{0, 0, 0}, {243, 0, 0}, {0, 700, 0}, {0, 0, 160}, {300, -1200, 2500}, {4000, 2048, 1024}};
  for (const auto &a : angles) {
    GteMatrix r{}, t{}, p{};
    gte_rotation(a.ax, a.ay, a.az, &r);
    gte_transpose(&r, &t);
    gte_mul_matrix(&r, &t, &p);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        EXPECT_NEAR(p.m[i][j], i == j ? 4096 : 0, 12) << i << j << " of " << a.ax << "," << a.ay << "," << a.az;
    const double det = double(r.m[0][0]) * (double(r.m[1][1]) * r.m[2][2] - double(r.m[1][2]) * r.m[2][1]) -
                       double(r.m[0][1]) * (double(r.m[1][0]) * r.m[2][2] - double(r.m[1][2]) * r.m[2][0]) +
                       double(r.m[0][2]) * (double(r.m[1][0]) * r.m[2][1] - double(r.m[1][1]) * r.m[2][0]);
    EXPECT_NEAR(det / (4096.0 * 4096.0 * 4096.0), 1.0, 0.01);
    const double x = a.ax * kTurn / 4096, y = a.ay * kTurn / 4096, z = a.az * kTurn / 4096;
    const double rx[3][3] = {{1, 0, 0}, {0, std::cos(x), -std::sin(x)}, {0, std::sin(x), std::cos(x)}};
    const double ry[3][3] = {{std::cos(y), 0, std::sin(y)}, {0, 1, 0}, {-std::sin(y), 0, std::cos(y)}};
    const double rz[3][3] = {{std::cos(z), -std::sin(z), 0}, {std::sin(z), std::cos(z), 0}, {0, 0, 1}};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        double want = 0;
        for (int k = 0; k < 3; ++k)
          for (int l = 0; l < 3; ++l) want += rz[i][k] * ry[k][l] * rx[l][j];
        EXPECT_NEAR(r.m[i][j], 4096.0 * want, 12) << i << j << " of " << a.ax << "," << a.ay << "," << a.az;
      }
  }
  for (int ay : {0, 512, 1024, 3000}) {
    GteMatrix r{};
    gte_rotation(0, ay, 0, &r);
    // Column 2 is R * (0, 0, 1).
    EXPECT_EQ(r.m[0][2], gte_sin(ay)) << ay;
    EXPECT_EQ(r.m[1][2], 0) << ay;
    EXPECT_EQ(r.m[2][2], gte_cos(ay)) << ay;
  }
}

}  // namespace
