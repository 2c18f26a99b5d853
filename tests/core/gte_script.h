// The GTE vector script of guest/gte_vectors.h on the host: replayed on a GTE
// of its own, and its hand-worked values checked against any run's dumps.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "core/cpu_state.h"
#include "core/gte.h"
#include "guest/gte_vectors.h"

namespace gte_test {

using GteDump = std::array<uint32_t, GV_DUMP_WORDS>;

// The script replayed through the exported transfers and commands: the 64
// words of each dump (data 0-31, control 0-31).
inline std::vector<GteDump> script_reference_dumps() {
  CPUState ref;
  std::memset(&ref, 0, sizeof ref);
  std::vector<GteDump> dumps;
  for (const gv_step_t* s = gv_script; s->op != GV_END; ++s) {
    switch (s->op) {
      case GV_DATA: gte_write_data(&ref, s->reg, s->value); break;
      case GV_CTRL: gte_write_ctrl(&ref, s->reg, s->value); break;
      case GV_CMD: psx_hle_gte_execute(&ref, s->value); break;
      case GV_CLEAR:
        for (uint32_t r = 0; r < 32; ++r) gte_write_data(&ref, r, 0);
        for (uint32_t r = 0; r < 32; ++r) gte_write_ctrl(&ref, r, 0);
        break;
      case GV_DUMP: {
        GteDump d{};
        for (uint32_t r = 0; r < 32; ++r) {
          d[r] = gte_read_data(&ref, r);
          d[32 + r] = gte_read_ctrl(&ref, r);
        }
        dumps.push_back(d);
        break;
      }
      default: break;
    }
  }
  return dumps;
}

// Checks the script's hand-worked values, each against the dump before it;
// after GV_EXPECT_WHOLE every word not named equals the dump before that
// one as well. `word(n, r)` reads word r of dump n. Returns how many words
// were checked.
inline int check_script_expectations(const std::function<uint32_t(size_t, uint32_t)>& word) {
  int dump = -1, checked = 0;
  std::map<uint32_t, uint32_t> named;  // word -> value, since the last dump
  auto where = [](int n, uint32_t r) {
    return "dump " + std::to_string(n) + (r < 32 ? " data " : " control ") + std::to_string(r % 32);
  };
  for (const gv_step_t* s = gv_script; s->op != GV_END; ++s) {
    if (s->op == GV_DUMP) {
      ++dump;
      named.clear();
    }
    if (s->op == GV_EXPECT_DATA || s->op == GV_EXPECT_CTRL) {
      EXPECT_GE(dump, 0);
      if (dump < 0) continue;
      const uint32_t r = s->reg + (s->op == GV_EXPECT_CTRL ? 32 : 0);
      named[r] = s->value;
      EXPECT_EQ(word(size_t(dump), r), s->value) << where(dump, r);
      ++checked;
    } else if (s->op == GV_EXPECT_WHOLE) {
      EXPECT_GE(dump, 1);
      if (dump < 1) continue;
      for (uint32_t r = 0; r < GV_DUMP_WORDS; ++r) {
        if (named.count(r)) continue;
        EXPECT_EQ(word(size_t(dump), r), word(size_t(dump - 1), r)) << where(dump, r) << " (unchanged)";
        ++checked;
      }
    }
  }
  return checked;
}

}  // namespace gte_test
