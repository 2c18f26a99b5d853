// Resolution tests: a scanned temp mods folder, the registries the store
// calls by id emptied before and after each test, the media loader restored,
// and Python's hashlib as the outside reference for SHA-256.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mods/mod_media.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_plugins.h"
#include "mods/store_fixture.h"
#include "support/child_process.h"

namespace kelvantor::modtest {

inline const std::string kGame = "SLUS-00001";
inline const std::string kContent = std::string(64, 'c');
inline const std::string kDisc = std::string(64, 'a');

// SHA-256 of the bytes as Python's hashlib gives it.
inline std::string python_sha256(const std::string &bytes, const std::filesystem::path &scratch) {
  const std::filesystem::path file = scratch / "python_sha_input.bin";
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  kelvantor::test::ChildProcess py(
      {"python3", "-c",
       "import hashlib,sys; sys.stderr.write(hashlib.sha256(open(sys.argv[1],'rb').read()).hexdigest())",
       file.string()},
      {});
  EXPECT_TRUE(py.started());
  EXPECT_EQ(py.wait_exit(std::chrono::minutes(1)), 0);
  std::filesystem::remove(file);
  return py.err();
}

// A feature-style package "id" at 1.0.0 targeting every game, with features
// and then `rest` as TOML text.
inline std::string pkg(const std::string &id, const std::vector<std::string> &features, const std::string &rest = "",
                       const std::string &top = "") {
  std::string t = package_head(id, "1.0.0", top);
  for (const std::string &f : features) t += feature_toml(f, "F " + f);
  return t + rest;
}

inline std::string int_option(const std::string &feature, const std::string &id, const std::string &def,
                              long long min = 0, long long max = 100000) {
  return "[[option]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\nlabel = \"" + id +
         "\"\ntype = \"integer\"\nmin = " + std::to_string(min) + "\nmax = " + std::to_string(max) +
         "\ndefault = " + def + "\n";
}

inline std::string plain_patch(const std::string &feature, const std::string &address, const std::string &expected,
                               const std::string &replace, const std::string &extra = "") {
  return "[[patch]]\nfeature = \"" + feature + "\"\ntarget = \"main_exe\"\naddress = " + address +
         "\nexpected = \"" + expected + "\"\nreplace = \"" + replace + "\"\n" + extra;
}

class ResolveFolder : public StoreFolder {
 protected:
  void SetUp() override {
    StoreFolder::SetUp();
    clear_registries();
  }
  void TearDown() override {
    clear_registries();
    KelvantorV4::mod_media_loader() = KelvantorV4::load_mod_media;
    StoreFolder::TearDown();
  }
  static void clear_registries() {
    KelvantorV4::mod_clear_builtin_resolvers_for_tests();
    KelvantorV4::mod_clear_media_preparers_for_tests();
    KelvantorV4::mod_clear_plugins_for_tests();
  }
  static KelvantorV4::ModResolution resolve(const KelvantorV4::ModPackageManager &m, bool live = false) {
    return m.resolve(kGame, kContent, kDisc, live);
  }
  static void on(KelvantorV4::ModPackageManager &m, const std::string &id, const std::string &feature,
                 bool state = true) {
    m.selections[id].features[feature].enabled = state;
  }
  static void set_value(KelvantorV4::ModPackageManager &m, const std::string &id, const std::string &feature,
                        const std::string &option, const std::string &value) {
    m.selections[id].features[feature].values[option] = value;
  }
  std::string digest_of(const std::string &bytes) { return python_sha256(bytes, base_); }
};

// Two hex digits per byte, lowercase.
inline std::string hex_of(const std::vector<uint8_t> &bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (const uint8_t b : bytes) s += {kHex[b >> 4], kHex[b & 15]};
  return s;
}

}  // namespace kelvantor::modtest
