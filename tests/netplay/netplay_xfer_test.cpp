// The coordinated save, load and memory-card transfer: the checks of the
// blobs that arrive from a peer, the slot and target arithmetic, the wait
// texts, and the host's side against a raw seat 1 on loopback (the card
// probe before tick 1, the arm probe of a save, the refusals that move
// nothing, an upload from a seat that may not send one).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "devices/memcard.h"
#include "net/session.h"
#include "netplay/netplay.h"
#include "netplay/netplay_internal.h"
#include "netplay/netplay_upcalls.h"
#include "netplay/netplay_xfer.h"
#include "state/savestate.h"
#include "netplay_match_harness.h"

namespace {

using np_match::Match;

TEST(NetplayXferText, SlotClampAndSaveTarget) {
  const struct {
    int slot, want;
  } slots[] = {{15, 11}, {-2, 0}, {0, 0}, {11, 11}, {12, 11}, {4, 4}};
  for (const auto &r : slots) EXPECT_EQ(np_xfer_clamp_slot(r.slot), r.want) << r.slot;
  const struct {
    uint32_t tick;
    int32_t delay;
    uint32_t want;
  } targets[] = {{100, 0, 104}, {100, 4, 106}, {100, 1, 103}, {100, 2, 104}, {0, -3, 4}};
  for (const auto &r : targets) EXPECT_EQ(np_xfer_save_target(r.tick, r.delay), r.want) << r.delay;
}

TEST(NetplayXferText, CardBlobIsCheckedBeforeUse) {
  struct Row {
    const char *what;
    size_t size;
    uint8_t head[4];
    bool ok;
    bool present[2];
  };
  const Row rows[] = {
      {"both cards", kNpCardBlobBytes, {1, 1, 0, 0}, true, {true, true}},
      {"card 1 only", kNpCardBlobBytes, {1, 0, 0, 0}, true, {true, false}},
      {"no cards", kNpCardBlobBytes, {0, 0, 0, 0}, true, {false, false}},
      {"one byte short", kNpCardBlobBytes - 1, {1, 1, 0, 0}, false, {}},
      {"one byte long", kNpCardBlobBytes + 1, {1, 1, 0, 0}, false, {}},
      {"an upload's size", kNpUploadBytes, {1, 0, 0, 0}, false, {}},
      {"presence 2", kNpCardBlobBytes, {2, 0, 0, 0}, false, {}},
      {"presence 0xFF on card 2", kNpCardBlobBytes, {0, 0xFF, 0, 0}, false, {}},
      {"reserved byte set", kNpCardBlobBytes, {1, 1, 0, 1}, false, {}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<uint8_t> blob(r.size, 0x5A);
    std::memcpy(blob.data(), r.head, 4);
    NpCardBlobView v{};
    v.present[0] = v.present[1] = true;
    ASSERT_EQ(np_card_blob_parse(blob.data(), blob.size(), &v), r.ok);
    if (!r.ok) {
      EXPECT_TRUE(v.present[0] && v.present[1] && !v.image[0]) << "a refusal changes nothing";
      continue;
    }
    EXPECT_EQ(v.present[0], r.present[0]);
    EXPECT_EQ(v.present[1], r.present[1]);
    EXPECT_EQ(v.image[0], blob.data() + 4);
    EXPECT_EQ(v.image[1], blob.data() + 4 + kNpCardImageBytes);
  }
  NpCardBlobView v{};
  EXPECT_FALSE(np_card_blob_parse(nullptr, kNpCardBlobBytes, &v));
}

TEST(NetplayXferText, GuestUploadIsCheckedBeforeUse) {
  struct Row {
    const char *what;
    size_t size;
    uint8_t head[4];
    bool ok;
    bool card;
  };
  const Row rows[] = {
      {"a card", kNpUploadBytes, {1, 0, 0, 0}, true, true},
      {"no card: the header alone", kNpUploadHeaderBytes, {0, 0, 0, 0}, true, false},
      {"header claiming a card", kNpUploadHeaderBytes, {1, 0, 0, 0}, false, false},
      {"full size claiming none", kNpUploadBytes, {0, 0, 0, 0}, false, false},
      {"presence 2", kNpUploadBytes, {2, 0, 0, 0}, false, false},
      {"reserved byte set", kNpUploadBytes, {1, 0, 7, 0}, false, false},
      {"one byte short", kNpUploadBytes - 1, {1, 0, 0, 0}, false, false},
      {"a card blob's size", kNpCardBlobBytes, {1, 0, 0, 0}, false, false},
      {"five bytes", 5, {0, 0, 0, 0}, false, false},
      {"one byte", 1, {0, 0, 0, 0}, false, false},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<uint8_t> blob(r.size, 0x33);
    std::memcpy(blob.data(), r.head, r.size < 4 ? r.size : 4);
    blob.shrink_to_fit();
    NpUploadView v{true, blob.data()};
    ASSERT_EQ(np_upload_parse(blob.data(), blob.size(), &v), r.ok);
    if (!r.ok) {
      EXPECT_TRUE(v.has_card && v.image == blob.data()) << "a refusal changes nothing";
      continue;
    }
    EXPECT_EQ(v.has_card, r.card);
    EXPECT_EQ(v.image, r.card ? blob.data() + 4 : nullptr);
  }
}

TEST(NetplayXferText, WaitTextsByState) {
  struct Row {
    NpXferLabelInput in;
    const char *want;  // null: no text
  };
  const Row rows[] = {
      {{NP_XFER_IDLE, 0, 0, false, false, false, false, false, "ok"}, nullptr},
      {{NP_XFER_IDLE, 0, 0, false, false, false, false, true, "ok"}, "mc_guest_wait"},
      {{NP_XFER_IDLE, 10, 20, false, false, false, false, true, "ok"}, "mc_guest_recv_10/20"},
      {{NP_XFER_MC_UPLOAD, 5, 131076, false, false, false, false, false, "ok"}, "mc_upload_5/131076"},
      {{NP_XFER_MC_UPLOAD, 0, 0, false, false, false, false, false, "ok"}, "mc_upload"},
      {{NP_XFER_MC_PROBE, 0, 0, false, false, false, false, false, "ok"}, "mc_probe"},
      {{NP_XFER_MC_SEND, 1120, 262148, false, false, false, false, false, "ok"}, "mc_xfer_1120/262148"},
      {{NP_XFER_SAVE_COORD, 0, 0, false, false, false, false, false, "ok"}, "save_coord"},
      {{NP_XFER_SAVE_PROBE, 0, 0, false, false, false, false, false, "ok"}, "save_probe"},
      {{NP_XFER_SAVE_SEND, 0, 0, false, false, false, false, false, "ok"}, "save_xfer"},
      {{NP_XFER_LOAD_PROBE, 0, 0, false, false, false, false, false, "ok"}, "load_probe"},
      {{NP_XFER_LOAD_SEND, 2240, 4000, false, false, false, false, false, "ok"}, "load_xfer_2240/4000"},
      {{NP_XFER_LOAD_APPLY, 0, 0, true, true, false, false, false, "wait_remote_input"},
       "load_applying+starv_wait_remote_input"},
      {{NP_XFER_LOAD_APPLY, 0, 0, true, false, false, false, false, "ok"}, "load_applying+ok"},
      {{NP_XFER_LOAD_APPLY, 0, 0, false, true, false, false, false, "ok"}, "load_apply_done+ok"},
      {{NP_XFER_LOAD_READY, 0, 0, false, false, true, true, false, "ok"}, "load_ready_admit+ok"},
      {{NP_XFER_LOAD_READY, 0, 0, false, false, true, false, false, "ok"}, "load_ready_wait_peer+ok"},
      {{NP_XFER_LOAD_READY, 0, 0, false, false, false, false, false, "ok"}, "load_ready+ok"},
      {{11, 0, 0, false, false, false, false, false, "ok"}, nullptr},
  };
  for (const Row &r : rows) {
    char text[64] = "untouched";
    const bool got = np_xfer_label(r.in, text, sizeof text);
    SCOPED_TRACE(r.want ? r.want : "none");
    ASSERT_EQ(got, r.want != nullptr) << r.in.state;
    EXPECT_STREQ(text, r.want ? r.want : "untouched");
  }
}

class NetplayXfer : public testing::Test {
 protected:
  // The save-state service starts unconfigured whatever ran before: every
  // write or load it is asked for is refused.
  void SetUp() override {
    saved_ = netplay_upcalls;
    KelvantorV4::savestate_test::reset();
  }
  void TearDown() override {
    psx_netplay_shutdown();
    netplay_upcalls = saved_;
  }
  // Rounds until the handshake is done (the peer holds back its card answer
  // when asked to).
  static void run_until_running(Match &m) {
    for (int i = 0; i < 400 && !psx_netplay_is_running(); ++i) m.round();
  }
  NpUpcalls saved_{};
};

TEST_F(NetplayXfer, MemoryCardsAgreeBeforeTheFirstTick) {
  struct Row {
    const char *what;
    bool same;
  };
  for (const Row &r : {Row{"the guest holds the same cards", true}, Row{"the guest's cards differ", false}}) {
    SCOPED_TRACE(r.what);
    Match m;
    m.peer.answer_cards = false;
    ASSERT_TRUE(m.start());
    run_until_running(m);
    ASSERT_EQ(psx_netplay_is_running(), 1);
    uint8_t mode = 9, aux = 9;
    uint32_t size = 0, digest = 0;
    for (int i = 0; i < 50 && !tnet_session_state_probe_pending(m.peer.session, &mode, &aux, &size, &digest); ++i)
      m.round();
    ASSERT_EQ(tnet_session_state_probe_pending(m.peer.session, &mode, &aux, &size, &digest), 1);
    EXPECT_EQ(mode, 2);
    EXPECT_EQ(aux, 0);
    EXPECT_EQ(size, kNpCardBlobBytes);
    for (int i = 0; i < 20; ++i) m.round();
    EXPECT_EQ(m.admitted, 0u) << "no tick before the cards agree";
    EXPECT_EQ(psx_netplay_in_load_barrier(), 1);
    char text[48];
    psx_netplay_admit_wait_info(text, sizeof text, nullptr, nullptr);
    EXPECT_STREQ(text, "mc_probe");
    ASSERT_EQ(tnet_session_state_probe_reply(m.peer.session, r.same ? 1 : 0), 0);
    // The blob moves only when the answer was a miss; it is the probed one.
    bool blob_seen = false;
    for (int i = 0; i < 400 && m.admitted == 0; ++i) {
      m.round();
      uint8_t kind = 9, slot = 9;
      uint8_t *data = nullptr;
      size_t n = 0;
      if (tnet_session_state_take_ready(m.peer.session, &kind, &slot, &data, &n)) {
        blob_seen = true;
        EXPECT_EQ(kind, 2);
        ASSERT_EQ(n, kNpCardBlobBytes);
        NpCardBlobView v{};
        EXPECT_TRUE(np_card_blob_parse(data, n, &v));
        EXPECT_EQ(tnet_checksum(data, n), digest);
        tnet_session_state_finish(m.peer.session, 0);
      }
    }
    EXPECT_EQ(blob_seen, !r.same);
    EXPECT_GT(m.admitted, 0u) << "the cards agree, ticks run";
    EXPECT_EQ(g_np_mc_synced, 1);
    EXPECT_EQ(psx_netplay_in_load_barrier(), 0);
    psx_netplay_shutdown();
  }
}

TEST_F(NetplayXfer, HostSaveArmsTheGuestAtTheTargetTick) {
  struct Row {
    int asked;
    uint32_t delay;
    uint8_t slot;
    uint32_t lead;  // target minus the tick of the request
  };
  const Row rows[] = {{15, 2, 11, 4}, {-2, 4, 0, 6}, {3, 3, 3, 5}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.asked);
    Match m;
    ASSERT_TRUE(m.start(r.delay));
    m.run_to_tick(80);
    ASSERT_EQ(psx_netplay_sim_tick(), 80u);
    testing::internal::CaptureStdout();
    EXPECT_EQ(psx_netplay_request_save(r.asked), 1);
    EXPECT_EQ(g_np_xfer_state, NP_XFER_SAVE_COORD);
    char text[48];
    psx_netplay_admit_wait_info(text, sizeof text, nullptr, nullptr);
    EXPECT_STREQ(text, "save_coord");
    // A second request while one runs is taken and dropped.
    EXPECT_EQ(psx_netplay_request_save(5), 1);
    EXPECT_EQ(g_np_xfer_slot, r.slot);
    uint8_t mode = 9, aux = 99;
    uint32_t size = 7, target = 0;
    for (int i = 0; i < 20 && !tnet_session_state_probe_pending(m.peer.session, &mode, &aux, &size, &target); ++i)
      tnet_session_pump(m.peer.session);
    ASSERT_EQ(tnet_session_state_probe_pending(m.peer.session, &mode, &aux, &size, &target), 1);
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(aux, r.slot);
    EXPECT_EQ(size, 0u) << "the arm probe carries the target, not a size";
    EXPECT_EQ(target, 80u + r.lead);
    // This process has no save-state service to write with: at the target
    // the write fails, the save happens for nobody and play goes on.
    m.run_to_tick(target + 3);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string want_arm = "kelvantor: netplay save slot=" + std::to_string(r.slot) +
                                 " — coordinating local writes (target sim=" + std::to_string(target) + ", now=80)…";
    EXPECT_NE(out.find(want_arm), std::string::npos) << out;
    EXPECT_NE(out.find("netplay host save slot=" + std::to_string(r.slot) + " — staging @ sim=" +
                       std::to_string(target) + " (target=" + std::to_string(target) + ")"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("local write failed (no safe resume PC) — aborting"), std::string::npos) << out;
    EXPECT_EQ(g_np_xfer_state, NP_XFER_IDLE);
    EXPECT_EQ(psx_netplay_sim_tick(), target + 3);
    psx_netplay_shutdown();
  }
}

TEST_F(NetplayXfer, RefusedRequestsMoveNothing) {
  EXPECT_EQ(psx_netplay_request_save(3), 0) << "no match: the caller saves itself";
  EXPECT_EQ(psx_netplay_request_load(3), 0);
  Match m;
  ASSERT_TRUE(m.start());
  m.run_to_tick(70);
  // A title that disallows save states in the match leaves them to the caller.
  netplay_upcalls.savestates_supported = [] { return 0; };
  EXPECT_EQ(psx_netplay_request_save(3), 0);
  EXPECT_EQ(psx_netplay_request_load(3), 0);
  netplay_upcalls.savestates_supported = saved_.savestates_supported;
  // A slot this build cannot load is refused with its line.
  testing::internal::CaptureStdout();
  EXPECT_EQ(psx_netplay_request_load(3), 1);
  EXPECT_EQ(psx_netplay_request_load(40), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("kelvantor: netplay load slot=3 refused — not_configured (resave with this build: Shift+F4)"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("kelvantor: netplay load slot=11 refused — not_configured (resave with this build: Shift+F12)"),
            std::string::npos)
      << out;
  EXPECT_EQ(g_np_xfer_state, NP_XFER_IDLE);
  for (int i = 0; i < 20; ++i) m.round();
  EXPECT_EQ(tnet_session_state_probe_pending(m.peer.session, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(psx_netplay_consume_load_apply_failed(), 0);
}

TEST_F(NetplayXfer, CardUploadFromASeatThatMayNotSendOneIsIgnored) {
  Match m;
  ASSERT_TRUE(m.start());
  m.run_to_tick(65);
  const uint8_t header[4] = {0, 0, 0, 0};
  ASSERT_EQ(tnet_session_state_begin(m.peer.session, TNET_STATE_KIND_GUEST, 1, header, sizeof header), 0);
  testing::internal::CaptureStdout();
  // The guest's sent upload comes back to it once the host holds it.
  bool handed_back = false;
  for (int i = 0; i < 200 && !handed_back; ++i) {
    m.round();
    uint8_t kind = 0;
    if (tnet_session_state_take_ready(m.peer.session, &kind, nullptr, nullptr, nullptr)) {
      handed_back = true;
      EXPECT_EQ(kind, TNET_STATE_KIND_GUEST);
      tnet_session_state_finish(m.peer.session, 0);
    }
  }
  ASSERT_TRUE(handed_back);
  m.round();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("kelvantor: netplay ignoring MEMCARD upload from seat 1 (guest_memcard=0)"), std::string::npos)
      << out;
  EXPECT_EQ(g_np_xfer_state, NP_XFER_IDLE);
  EXPECT_EQ(g_np_mc_synced, 1);
  m.run_to_tick(90);
  EXPECT_EQ(psx_netplay_sim_tick(), 90u) << "play goes on";
}

}  // namespace

namespace {

using np_match::Match;

// The session layer's match as the guest of a raw host.
using NetplayXferGuest = NetplayXfer;

TEST_F(NetplayXferGuest, TheGuestsOwnRequestsAreDropped) {
  Match m;
  ASSERT_TRUE(m.start_guest());
  ASSERT_EQ(g_np_mc_synced, 1);
  // Taken (the caller does nothing itself) and dropped: nothing goes out.
  EXPECT_EQ(psx_netplay_request_save(3), 1);
  EXPECT_EQ(psx_netplay_request_load(3), 1);
  EXPECT_EQ(g_np_xfer_state, NP_XFER_IDLE);
  EXPECT_EQ(psx_netplay_in_load_barrier(), 0);
  for (int i = 0; i < 30; ++i) m.round();
  EXPECT_EQ(tnet_session_state_inbound_mask(m.peer.session), 0u) << "nothing was sent to the host";
  EXPECT_EQ(tnet_session_state_busy(g_np), 0);
  const uint32_t before = psx_netplay_sim_tick();
  m.run_to_tick(before + 20);
  EXPECT_EQ(psx_netplay_sim_tick(), before + 20) << "play goes on";
  EXPECT_EQ(m.applied_bad, 0u);
}

// What a host sends that the guest must not take: each is finished, leaves
// the transfer state at 0 and nothing asked of the save-state service, and
// play goes on.
TEST_F(NetplayXferGuest, TransfersTheGuestRefusesMoveNothing) {
  struct Row {
    const char *what;
    uint8_t kind, aux;
    size_t size;
    const char *line;
  };
  const Row rows[] = {
      {"a load blob that fails the snapshot check", 1, 3, 4096,
       "kelvantor: netplay guest load slot=3 — blob stage failed (4096 bytes, sandbox='"},
      {"a load of a slot past 11", 1, 15, 4096, "kelvantor: netplay guest load slot=15 ignored (not a numbered slot)"},
      {"a save of a slot past 11", 0, 200, 512, "kelvantor: netplay guest save slot=200 ignored (not a numbered slot)"},
      {"a media keyframe outside any rollback episode", 3, 0, 2048, nullptr},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    Match m;
    ASSERT_TRUE(m.start_guest());
    ASSERT_EQ(g_np_mc_synced, 1);
    std::vector<uint8_t> bytes(r.size);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    const uint32_t before = psx_netplay_sim_tick();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(m.host_sends(r.kind, r.aux, bytes));
    for (int i = 0; i < 5; ++i) m.round();
    const std::string out = testing::internal::GetCapturedStdout();
    if (r.line) {
      EXPECT_NE(out.find(r.line), std::string::npos) << out;
    }
    EXPECT_EQ(out.find("applying"), std::string::npos) << out;
    EXPECT_EQ(out.find("synced"), std::string::npos) << out;
    EXPECT_EQ(g_np_xfer_state, NP_XFER_IDLE);
    EXPECT_EQ(savestate_pending(), 0);
    EXPECT_EQ(tnet_session_state_busy(g_np), 0);
    EXPECT_EQ(psx_netplay_consume_load_apply_failed(), 0);
    m.run_to_tick(before + 30);
    EXPECT_EQ(psx_netplay_sim_tick(), before + 30) << "play goes on";
    psx_netplay_shutdown();
  }
}

// A media keyframe probe reaches the rollback core, which holds no keyframe
// outside an episode: the answer is a miss with its line.
TEST_F(NetplayXferGuest, AMediaKeyframeProbeIsAMiss) {
  Match m;
  ASSERT_TRUE(m.start_guest());
  ASSERT_EQ(g_np_mc_synced, 1);
  testing::internal::CaptureStdout();
  ASSERT_EQ(tnet_session_state_probe(m.peer.session, 3, 0, 2048, 0xC0FFEE11u), 0);
  int32_t all = -1;
  for (int i = 0; i < 200 && !tnet_session_state_probe_take_reply(m.peer.session, &all); ++i) m.round();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(all, 0) << out;
  EXPECT_NE(out.find("kelvantor: netplay MEDIA-KF probe — miss (size=2048 crc=c0ffee11)"), std::string::npos) << out;
  tnet_session_state_probe_finish(m.peer.session);
  EXPECT_EQ(g_np_xfer_state, NP_XFER_IDLE);
  const uint32_t before = psx_netplay_sim_tick();
  m.run_to_tick(before + 20);
  EXPECT_EQ(psx_netplay_sim_tick(), before + 20);
}

}  // namespace

namespace {

using np_match::Match;

std::vector<uint8_t> card_image(uint8_t seed) {
  std::vector<uint8_t> card(MEMCARD_IMAGE_BYTES);
  memcard_format(card.data());
  for (size_t i = 0; i < 8192; ++i) card[8192 + i] = static_cast<uint8_t>(i * 29 + seed);
  return card;
}

std::vector<uint8_t> card_now(int slot) {
  std::vector<uint8_t> card(MEMCARD_IMAGE_BYTES);
  EXPECT_EQ(memcard_export_raw(slot, card.data()), 0);
  return card;
}

std::string card_path(int slot) {
  const char *path = nullptr;
  memcard_debug_info(slot, &path, nullptr, nullptr, nullptr);
  return path ? path : "";
}

// With the guest-card option the guest's own card is the host's slot 2 for
// the match, kept in the netplay folder; the host's own card and its binding
// are back once the match ends.
TEST_F(NetplayXfer, TheGuestsCardIsTheHostsSlotTwoForTheMatchOnly) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(testing::TempDir()) / ("np_guest_card_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "own");
  const std::vector<uint8_t> own = card_image(5), guest = card_image(77);
  std::ofstream(dir / "own" / "card2.mcd", std::ios::binary)
      .write(reinterpret_cast<const char *>(own.data()), static_cast<std::streamsize>(own.size()));
  memcard_init((dir / "own").string().c_str());
  ASSERT_TRUE(card_now(1) == own);
  const std::string own_path = card_path(1);
  ASSERT_FALSE(own_path.empty());
  savestate_configure((dir / "states").string().c_str(), 0, 0, "", 0);

  Match m;
  m.guest_memcard = true;
  ASSERT_TRUE(m.start());
  run_until_running(m);
  ASSERT_EQ(psx_netplay_is_running(), 1);
  for (int i = 0; i < 20; ++i) m.round();
  EXPECT_EQ(m.admitted, 0u) << "the host waits for the guest's card";
  EXPECT_EQ(tnet_session_state_probe_pending(m.peer.session, nullptr, nullptr, nullptr, nullptr), 0)
      << "no card probe before the guest's card settled";
  std::vector<uint8_t> upload(kNpUploadBytes, 0);
  upload[0] = 1;
  std::memcpy(upload.data() + kNpUploadHeaderBytes, guest.data(), guest.size());
  ASSERT_EQ(tnet_session_state_begin(m.peer.session, TNET_STATE_KIND_GUEST, 1, upload.data(), upload.size()), 0);
  testing::internal::CaptureStdout();
  bool handed_back = false;
  for (int i = 0; i < 600 && !handed_back; ++i) {
    m.round();
    if (tnet_session_state_take_ready(m.peer.session, nullptr, nullptr, nullptr, nullptr)) {
      handed_back = true;
      tnet_session_state_finish(m.peer.session, 0);
    }
  }
  m.run_to_tick(70);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(handed_back);
  EXPECT_NE(out.find("kelvantor: netplay MEMCARD upload — seat 1 card installed as slot 2 (131076 bytes)"),
            std::string::npos)
      << out;
  EXPECT_EQ(psx_netplay_sim_tick(), 70u) << "the cards agreed and play runs";
  EXPECT_TRUE(card_now(1) == guest) << "slot 2 holds the guest's card";
  const std::string during = card_path(1);
  EXPECT_EQ(fs::path(during).filename(), "guest_card2.mcd");
  EXPECT_EQ(fs::path(during).parent_path().filename(), "netplay");
  EXPECT_NE(during.find(dir.string()), std::string::npos) << during;

  psx_netplay_shutdown();
  EXPECT_EQ(card_path(1), own_path) << "the host's own binding is back";
  EXPECT_TRUE(card_now(1) == own) << "and its own card with it";
  std::ifstream in(own_path, std::ios::binary);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(file.size() >= own.size() && std::equal(own.begin(), own.end(), file.begin()))
      << "the host's own card file was never written with the guest's card";
  memcard_init_slots(nullptr, nullptr);
  fs::remove_all(dir);
}

}  // namespace
