// Plan packages for the mod snapshot tests: a stand-in installed plan whose
// packages take part in snapshots, set straight on the runtime record, and
// a byte-block provider whose state the tests change and read back.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mods/kelvantor_plugin.h"
#include "mods/mod_runtime_state.h"
#include "mods/mod_snapshot.h"

namespace kelvantor::modtest {

// Makes `ids` the packages of a live plan (nothing else of the plan is set).
inline void set_active_packages(const std::vector<std::string> &ids) {
  KelvantorV4::RuntimeMods &s = KelvantorV4::mod_runtime_state();
  s.initialized = !ids.empty();
  s.plan.ok = !ids.empty();
  s.plan.packages.clear();
  for (const std::string &id : ids) {
    auto p = std::make_shared<KelvantorV4::ModPackage>();
    p->id = id;
    s.plan.packages.push_back(p);
  }
}

inline void clear_active_packages() {
  KelvantorV4::RuntimeMods &s = KelvantorV4::mod_runtime_state();
  s.initialized = s.plan.ok = false;
  s.plan = KelvantorV4::ModResolution();
  s.own_features_plan = false;
}

// Little-endian section builder for hand-made (and broken) sections.
struct SectionBytes {
  std::vector<uint8_t> bytes;
  SectionBytes &u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
    return *this;
  }
  SectionBytes &text(const std::string &t) {
    bytes.insert(bytes.end(), t.begin(), t.end());
    return *this;
  }
  SectionBytes &header(uint32_t count) { return text("MSNP").u32(1).u32(count).u32(0); }
  SectionBytes &record(uint32_t tag, const std::string &name, const std::vector<uint8_t> &data) {
    u32(tag).u32(uint32_t(name.size())).u32(uint32_t(data.size())).text(name);
    bytes.insert(bytes.end(), data.begin(), data.end());
    return *this;
  }
};

}  // namespace kelvantor::modtest
