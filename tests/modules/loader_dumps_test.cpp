// The loader's candidate and lazy-manifest dumps and its status snapshot: a
// module indexed but not loaded shows as a lazy manifest, after its first
// dispatch as candidates matching RAM; a changed word shows the live CRC
// apart; every writer stays inside its buffer at every size and answers the
// full length.
#include <functional>

#include <nlohmann/json.hpp>

#include "module_fixture.h"

namespace modtest {
namespace {

using nlohmann::json;

// Runs a writer into a buffer of exactly `size` bytes followed by guard
// bytes; false when it wrote past the buffer.
bool stays_inside(const std::function<int(char *, int)> &writer, int size, int *answer) {
  std::vector<char> buf(size_t(size) + 32, '\x5A');
  *answer = writer(size ? buf.data() : nullptr, size);
  for (size_t i = size_t(size); i < buf.size(); ++i)
    if (buf[i] != '\x5A') return false;
  return size == 0 || std::memchr(buf.data(), '\0', size_t(size)) != nullptr;
}

std::string text_of(const std::function<int(char *, int)> &writer) {
  std::string s(1 << 20, '\0');
  const int n = writer(s.data(), int(s.size()));
  s.resize(size_t(n));
  return s;
}

TEST_F(ModuleTest, DumpsListLazyManifestsThenLoadedCandidates) {
  place("good", good_manifest());
  init_loader();
  // Indexed, not loaded: the lazy manifest of kF1 in the region a lazy load
  // would search.
  const auto lazy = [](char *b, int n) { return overlay_loader_dump_lazy_at(kF1, b, n); };
  json j = json::parse(text_of(lazy));
  ASSERT_EQ(j["entries"].size(), 1u) << j.dump();
  EXPECT_EQ(j["entries"][0]["entry"], "0x800A0000");
  EXPECT_EQ(j["entries"][0]["file"], kName);
  EXPECT_EQ(j["entries"][0]["funcs"], 2);
  EXPECT_EQ(j["entries"][0]["loaded"], 0);
  EXPECT_EQ(j["entries"][0]["match"], 1);
  EXPECT_EQ(j["entries"][0]["contains"], 1);
  EXPECT_EQ(json::parse(text_of(overlay_loader_dump_candidates)), json::array());

  ASSERT_EQ(overlay_loader_dispatch(&cpu, kF1), 1);
  j = json::parse(text_of(overlay_loader_dump_candidates));
  ASSERT_EQ(j.size(), 2u) << j.dump();
  EXPECT_EQ(j[0]["addr"], "0x000A0000");
  EXPECT_EQ(j[0]["match"], 1);
  EXPECT_EQ(j[0]["crc"], j[0]["live"]);
  EXPECT_EQ(j[0]["val_gen"], j[0]["gen"]);
  EXPECT_EQ(json::parse(text_of(lazy))["entries"][0]["loaded"], 1);
  // Candidates at an address: the same for every segment alias; none at
  // another entry.
  const auto at = [](uint32_t a) {
    return json::parse(text_of([a](char *b, int n) { return overlay_loader_dump_candidates_at(a, b, n); }));
  };
  j = at(kF1);
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0]["index"], 0);
  EXPECT_EQ(j[0]["seg"], "0x80000000");
  EXPECT_EQ(j[0]["device_touch"], 0);
  EXPECT_EQ(at(kF1 & 0x1FFFFFFFu), j);
  EXPECT_EQ(at(kF1 + 4), json::array());
  // A changed word: the live CRC differs and the match is gone.
  psx_host_write_word(kF2, 0x34030008u);
  j = at(kF2);
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0]["match"], 0);
  EXPECT_NE(j[0]["crc"], j[0]["live"]);

  OverlayLoaderStatus st{};
  overlay_loader_status_snapshot(&st);
  EXPECT_EQ(st.active, 1);
  EXPECT_EQ(st.modules, 1u);
  EXPECT_EQ(st.candidates, 2);
  EXPECT_EQ(st.lazy_manifests, 2);
  EXPECT_EQ(std::string(st.game_id), "game");
  EXPECT_EQ(std::string(st.cache_dir), root);
  EXPECT_GE(st.dispatch_native, 1u);
}

TEST_F(ModuleTest, DumpWritersStayInsideEveryBufferSize) {
  place("good", good_manifest());
  init_loader();
  ASSERT_EQ(overlay_loader_dispatch(&cpu, kF1), 1);
  const std::function<int(char *, int)> writers[] = {
      overlay_loader_dump_candidates,
      [](char *b, int n) { return overlay_loader_dump_candidates_at(kF1, b, n); },
      [](char *b, int n) { return overlay_loader_dump_lazy_at(kF1, b, n); },
  };
  for (const auto &w : writers) {
    const int full = int(text_of(w).size());
    ASSERT_GT(full, 2);
    for (int size = 0; size <= full + 1; ++size) {
      int answer = -1;
      ASSERT_TRUE(stays_inside(w, size, &answer)) << "size " << size;
      // Lists stop early when the room left is below one item's margin, so
      // a short buffer answers the length of what it had room to begin.
      EXPECT_LE(answer, full) << size;
      EXPECT_GT(answer, 0) << size;
    }
    int answer = 0;
    ASSERT_TRUE(stays_inside(w, full + 1024, &answer));
    EXPECT_EQ(answer, full);
  }
}

TEST_F(ModuleTest, StatusSnapshotBeforeAnyTableIsAllZero) {
  OverlayLoaderStatus st{};
  st.active = 7;
  overlay_loader_status_snapshot(&st);
  EXPECT_EQ(st.active, 0);
  EXPECT_EQ(st.candidates, 0);
  EXPECT_EQ(st.checked_count, 0);
  EXPECT_STREQ(st.cache_dir, "");
  overlay_loader_status_snapshot(nullptr);  // nothing to fill: no effect
}

}  // namespace
}  // namespace modtest
