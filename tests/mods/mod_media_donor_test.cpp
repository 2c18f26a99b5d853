// Donor media on the test discs: a disc's user data from a raw cue/bin and
// a cooked image, raw Mode-2 sectors (refused for a cooked image), the
// ISO 9660 view of a Mode-2 donor, and N64 ROMs in their three byte orders.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "mods/mod_media.h"
#include "plan_fixture.h"

namespace fs = std::filesystem;
using namespace KelvantorV4;
using kelvantor::modtest::PlanFolder;
using kelvantor::modtest::sha_of;
using kelvantor::modtest::slurp;
using kelvantor::modtest::spit;

namespace {

class DonorMedia : public PlanFolder {
 protected:
  void SetUp() override {
    PlanFolder::SetUp();
    if (HasFatalFailure()) return;
    const std::string bin = slurp(bin_);
    const size_t sectors = bin.size() / 2352;
    for (size_t i = 0; i < sectors; ++i) {
      user_ += bin.substr(i * 2352 + 24, 2048);
      mode2_ += bin.substr(i * 2352 + 16, 2336);
    }
    iso_ = kelvantor::test::test_disc_image("mod_plan_cooked");
    ASSERT_FALSE(iso_.empty());
  }
  std::string load(const std::string &path, const std::string &format, uint64_t size, const std::string &sha,
                   std::string *bytes = nullptr) {
    ModMediaBytes out;
    std::string error = "stale";
    const bool ok = load_mod_media(path, format, size, sha, out, &error);
    EXPECT_EQ(ok, error.empty()) << error;
    EXPECT_EQ(ok, out != nullptr);
    if (ok && bytes) *bytes = std::string(out->begin(), out->end());
    return error;
  }
  std::string user_, mode2_, iso_;
};

}  // namespace

TEST_F(DonorMedia, DiscAndMode2Donors) {
  std::string got;
  EXPECT_EQ(load(cue_, "psx-disc", user_.size(), sha_of(user_), &got), "");
  EXPECT_EQ(got, user_);
  const std::string iso = slurp(iso_);
  EXPECT_EQ(load(iso_, "psx-disc", iso.size(), sha_of(iso), &got), "");
  EXPECT_EQ(got, iso);
  EXPECT_EQ(load(cue_, "psx-mode2", mode2_.size(), sha_of(mode2_), &got), "");
  EXPECT_EQ(got, mode2_);
  EXPECT_EQ(load(chd_, "psx-mode2", mode2_.size(), sha_of(mode2_)), "") << "a CHD keeps raw sectors";

  std::string upper = sha_of(user_);
  for (char &c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  struct Row {
    const char *what;
    std::string path, format;
    uint64_t size;
    std::string sha, error;
  };
  const std::vector<Row> rows = {
      {"upper-case digest, never opened", "/nonexistent.cue", "psx-disc", 2048, upper, "invalid donor size or SHA-256"},
      {"size 0", cue_, "psx-disc", 0, sha_of(user_), "invalid donor size or SHA-256"},
      {"above the limit", cue_, "psx-disc", 536870913, sha_of(user_), "invalid donor size or SHA-256"},
      {"Mode-2 above its limit", cue_, "psx-mode2", 1051200001, sha_of(user_), "invalid donor size or SHA-256"},
      {"wrong data-track size", cue_, "psx-disc", user_.size() - 2048, sha_of(user_),
       "donor data-track size does not match"},
      {"wrong digest", cue_, "psx-disc", user_.size(), sha_of(mode2_), "donor SHA-256 does not match"},
      {"missing disc", base_.string() + "/none.cue", "psx-disc", 2048, sha_of(user_), "cannot open donor disc"},
      {"Mode-2 wrong size", cue_, "psx-mode2", mode2_.size() + 2336, sha_of(mode2_),
       "Mode-2 donor data-track size does not match"},
      {"Mode-2 from a cooked image", iso_, "psx-mode2", (iso.size() / 2048) * 2336, sha_of(mode2_),
       "donor requires raw Mode-2 sectors (BIN/CUE or raw ISO); cooked ISO loses XA media"},
      {"missing Mode-2 disc", base_.string() + "/none.cue", "psx-mode2", 2336 * 20, sha_of(mode2_),
       "cannot open Mode-2 donor disc"},
      {"unknown format", cue_, "psx-cdda", 2048, sha_of(user_), "unsupported donor media format"},
  };
  for (const Row &r : rows) EXPECT_EQ(load(r.path, r.format, r.size, r.sha), r.error) << r.what;
}

TEST_F(DonorMedia, TheMode2ViewFindsAndReadsFiles) {
  const ModMode2Disc disc{reinterpret_cast<const uint8_t *>(mode2_.data()), mode2_.size()};
  uint32_t lba = 0, size = 0;
  ASSERT_TRUE(disc.find("DATA.BIN", &lba, &size));
  EXPECT_EQ(lba, 21u);
  EXPECT_EQ(size, 40000u);
  EXPECT_TRUE(disc.find("\\data.bin", nullptr, nullptr)) << "either separator, any case";
  std::vector<uint8_t> bytes = {1, 2, 3};
  ASSERT_TRUE(disc.read("DATA.BIN", bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), user_.substr(21 * 2048, 40000));
  for (const char *bad : {"NOPE.BIN", "../DATA.BIN", "./DATA.BIN", "/", "DATA.BIN/X"}) {
    EXPECT_FALSE(disc.find(bad, &lba, &size)) << bad;
    EXPECT_FALSE(disc.read(bad, bytes)) << bad;
    EXPECT_TRUE(bytes.empty()) << bad;
  }
  const ModMode2Disc short_view{disc.data, 16 * 2336};
  EXPECT_FALSE(short_view.find("DATA.BIN", &lba, &size));
  const ModMode2Disc ragged{disc.data, mode2_.size() - 1};
  EXPECT_FALSE(ragged.find("DATA.BIN", &lba, &size));
  // A file whose sectors are Form 2 cannot be read as data.
  std::string form2 = mode2_;
  form2[22 * 2336 + 2] = char(form2[22 * 2336 + 2] | 0x20);
  const ModMode2Disc xa{reinterpret_cast<const uint8_t *>(form2.data()), form2.size()};
  EXPECT_TRUE(xa.find("DATA.BIN", &lba, &size));
  EXPECT_FALSE(xa.read("DATA.BIN", bytes));
}

TEST_F(DonorMedia, N64RomsLoadInBigEndianOrderFromAnyOfTheirOrders) {
  std::string big(64, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 5 + 1);
  const char header[4] = {char(0x80), 0x37, 0x12, 0x40};
  std::memcpy(big.data(), header, 4);
  std::string swapped = big, little = big;
  for (size_t i = 0; i < big.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
  for (size_t i = 0; i < big.size(); i += 4) {
    std::swap(little[i], little[i + 3]);
    std::swap(little[i + 1], little[i + 2]);
  }
  for (const auto &[name, bytes] : {std::pair<const char *, std::string>{"big.z64", big}, {"swapped.v64", swapped},
                                    {"little.n64", little}}) {
    spit(base_ / name, bytes);
    std::string got;
    EXPECT_EQ(load((base_ / name).string(), "n64-rom", 64, sha_of(big), &got), "") << name;
    EXPECT_EQ(got, big) << name;
  }
  std::string odd = big;
  odd[0] = 0x12;
  spit(base_ / "odd.rom", odd);
  EXPECT_EQ(load((base_ / "odd.rom").string(), "n64-rom", 64, sha_of(big)), "unrecognized N64 ROM byte order");
  spit(base_ / "short.rom", big.substr(0, 60));
  EXPECT_EQ(load((base_ / "short.rom").string(), "n64-rom", 60, sha_of(big)), "invalid N64 ROM size");
  spit(base_ / "ragged.rom", big + "xy");
  EXPECT_EQ(load((base_ / "ragged.rom").string(), "n64-rom", 66, sha_of(big)), "invalid N64 ROM size");
  EXPECT_EQ(load((base_ / "big.z64").string(), "n64-rom", 68, sha_of(big)), "donor file size does not match");
}
