// Two machines playing a rollback match over loopback: the rollback core
// starts on both with its snapshot ring and snapshots the ticks its cadence
// wants, while admission stays lockstep, so both machines stay equal tick by
// tick.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/hash.h"

#include "tests/netplay/np_pair/np_pair_fixture.h"

namespace kelvantor::test::np_pair_rollback_test {

using np_pair::expect_clean_end;
using np_pair::Seat;
using np_pair::seat;

class NpPairRollback : public np_pair::NpPairFixture {};

TEST_F(NpPairRollback, TheRollbackCoreSnapshotsBothMachinesAndTheyStayEqual) {
  Seat a = seat(11), b = seat(22);
  for (Seat *s : {&a, &b}) s->env["PSX_NET_MODE"] = "rollback";
  const auto r = play({a, b}, 600);
  NP_PAIR_NEEDS_SESSION(r);
  for (int s = 0; s < 2; ++s) {
    SCOPED_TRACE(s);
    expect_clean_end(r[s], s);
    for (const char *line :
         {"kelvantor: netplay mode=rollback (D=5 P=", "kelvantor: rb admission stays lockstep (no invented inputs)\n",
          "kelvantor: rb snap ring ready depth=40 snap_interval=16 tip_dense=8\n",
          "kelvantor: rb snap save ok tick=", "kelvantor: rb binary path=/"})
      EXPECT_NE(r[s].log.find(line), std::string::npos) << line << "\n" << r[s].log;
    EXPECT_EQ(r[s].log.find("rb snap save FAILED"), std::string::npos) << r[s].log;
  }
  ASSERT_TRUE(r[0].records_ok && r[1].records_ok);
  const NpCompareResult same = np_probe_compare(r[0].records, r[1].records, 600);
  EXPECT_TRUE(same.equal) << same.message;
  EXPECT_GE(same.compared, 600u - 64u);
}

// One audit file: per line the tick and, per section, its id and CRC as
// written; `checked` counts the sections whose written payload was hashed
// again here and matched.
struct Audit {
  std::vector<uint32_t> ticks;
  std::map<uint32_t, std::string> sections;  // tick -> "id:crc ..." text
  uint32_t checked = 0;
  std::string error;
};

Audit read_audit(const std::filesystem::path &path) {
  Audit a;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string kind, section, ids;
    uint32_t tick = 0;
    words >> kind >> tick;
    if (kind != "L" && kind != "R") a.error = "line kind " + kind;
    while (words >> section) {
      const size_t colon = section.find(':'), eq = section.find('=');
      if (colon == std::string::npos) {
        a.error = "section " + section;
        break;
      }
      const std::string crc = section.substr(colon + 1, eq == std::string::npos ? std::string::npos : eq - colon - 1);
      ids += section.substr(0, colon) + ":" + crc + " ";
      if (eq == std::string::npos) continue;
      const std::string hex = section.substr(eq + 1);
      std::vector<uint8_t> bytes(hex.size() / 2);
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
      if (std::stoul(crc, nullptr, 16) != crc32_compute(bytes.data(), bytes.size()))
        a.error = "tick " + std::to_string(tick) + " section " + section.substr(0, colon) + ": CRC differs";
      ++a.checked;
    }
    a.ticks.push_back(tick);
    a.sections[tick] = ids;
  }
  return a;
}

TEST_F(NpPairRollback, BothMachinesAuditTheSameSnapshotsSectionBySection) {
  Seat a = seat(11), b = seat(22);
  const std::filesystem::path audit = dir_ / "audit";
  std::filesystem::create_directories(audit / "0");
  std::filesystem::create_directories(audit / "1");
  a.env["PSX_RB_SNAP_AUDIT"] = (audit / "0").string();
  b.env["PSX_RB_SNAP_AUDIT"] = (audit / "1").string();
  for (Seat *s : {&a, &b}) s->env["PSX_NET_MODE"] = "rollback";
  const auto r = play({a, b}, 300);
  NP_PAIR_NEEDS_SESSION(r);
  for (int s = 0; s < 2; ++s) expect_clean_end(r[s], s);
  const Audit seat0 = read_audit(audit / "0" / "snap-audit-p0.txt");
  const Audit seat1 = read_audit(audit / "1" / "snap-audit-p1.txt");
  for (const Audit *x : {&seat0, &seat1}) {
    EXPECT_EQ(x->error, "");
    EXPECT_GE(x->ticks.size(), 200u);
    EXPECT_GT(x->checked, x->ticks.size()) << "every line carries small sections in full";
  }
  // The same ticks through the common stretch, each with the same sections.
  const size_t common = std::min(seat0.ticks.size(), seat1.ticks.size());
  ASSERT_GE(common, 200u);
  uint32_t same = 0;
  for (size_t i = 0; i < common; ++i) {
    ASSERT_EQ(seat0.ticks[i], seat1.ticks[i]) << i;
    if (seat0.sections.at(seat0.ticks[i]) == seat1.sections.at(seat1.ticks[i])) ++same;
  }
  EXPECT_EQ(same, common) << "the machines' snapshots of a tick differ";
}

}  // namespace kelvantor::test::np_pair_rollback_test
