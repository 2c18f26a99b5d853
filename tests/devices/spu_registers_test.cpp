// SPU register window: store effects, read-back quirks, the transfer port
// (FIFO and DMA), interrupt 9, key latches and the debug views.
#include <gtest/gtest.h>

#include "spu_test_util.h"

namespace spu_registers_test {

using namespace spu_test;
using spu_internal::g_spu;

namespace {

class SpuRegistersTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
};

}  // namespace

TEST_F(SpuRegistersTest, VolumeStoresFixedAndSweepModes) {
  struct Target {
    uint32_t reg;       // register offset
    uint32_t current;   // offset of its current-volume read-back
    spu_internal::SpuSweepEnv* env;
  } targets[] = {
      {0x000, 0x200, &g_spu.sweep_voice[0][0]},
      {0x002, 0x202, &g_spu.sweep_voice[0][1]},
      {0x172, 0x25E, &g_spu.sweep_voice[23][1]},
      {kMainL, 0x1B8, &g_spu.sweep_main[0]},
      {kMainR, 0x1BA, &g_spu.sweep_main[1]},
  };
  for (const Target& t : targets) {
    SCOPED_TRACE(testing::Message() << "register 0x" << std::hex << t.reg);
    poke(t.reg, 0x1234);
    EXPECT_EQ(peek(t.reg), 0x1234);  // fixed mode reads the register
    EXPECT_EQ(peek(t.current), 0x2468);
    t.env->counter = 0x1111;
    // Sweep mode: the current volume stays, only the counter restarts.
    poke(t.reg, 0xC000);
    EXPECT_EQ(t.env->level, 0x2468);
    EXPECT_EQ(t.env->counter, 0u);
    EXPECT_EQ(peek(t.reg), 0xC000);  // sweep mode reads back the stored word
    EXPECT_EQ(peek(t.current), 0x2468);
    // A negative fixed volume doubles as a signed 16-bit value.
    poke(t.reg, 0x7000);
    EXPECT_EQ(t.env->level, static_cast<int16_t>(0xE000));
  }
}

TEST_F(SpuRegistersTest, PlainRegistersReadBackAndOutsideWindowsGiveZero) {
  poke(0x006, 0xBEEF);  // voice 0 start address
  poke(0x1C0, 0x1357);  // reverb setting
  EXPECT_EQ(peek(0x006), 0xBEEF);
  EXPECT_EQ(peek(0x1C0), 0x1357);
  EXPECT_EQ(spu_read(0x1F801E60), 0);
  EXPECT_EQ(spu_read(0x1F801BFE), 0);
  const uint64_t events = audio_trace_events_total();
  spu_write(0x1F801E00, 0x7777);  // current-volume window is read-only
  spu_write(0x1F801BFE, 0x7777);
  EXPECT_EQ(audio_trace_events_total(), events);  // nothing logged
  EXPECT_EQ(spu_read(0x1F801E00), 0);
  // A store inside the window is logged as audio event 1.
  poke(0x1C0, 0x2468);
  AudioTraceEvent ev;
  ASSERT_EQ(audio_trace_events_get(&ev, 1), 1u);
  EXPECT_EQ(ev.type, AUDIO_EV_SPU_REG);
  EXPECT_EQ(ev.value, 0x1F801DC0u);
  EXPECT_EQ(ev.level, 0x2468u);
}

TEST_F(SpuRegistersTest, RepeatStoreSetsLoopAddressAndWorkAreaStoreSetsReverbCursor) {
  voice_poke(5, 0xE, 0x0003);
  EXPECT_EQ(g_spu.voices[5].loop_addr, 0x10u);
  voice_poke(5, 0xE, 0xFFFF);
  EXPECT_EQ(g_spu.voices[5].loop_addr, 0x7FFF0u);
  poke(kRevBase, 0x1234);
  SpuGlobalState g;
  spu_get_global_state(&g);
  EXPECT_EQ(g.reverb_cur, 0x1234u * 8);
  EXPECT_EQ(g.reverb_mbase, 0x1234u * 8);
}

TEST_F(SpuRegistersTest, TransferAddressInterruptFiresOnceUntilAcknowledged) {
  poke(kIrqAddr, 0x0100);
  poke(kCtrl, 0x0040);  // interrupt enable without SPU enable: not armed
  poke(kTransferAddr, 0x0100);
  EXPECT_FALSE(spu_irq_raised());

  poke(kCtrl, 0x8040);  // armed: the control store itself checks the transfer address
  EXPECT_TRUE(spu_irq_raised());
  EXPECT_EQ(peek(kStatus) & 0x40, 0x40);
  i_stat = 0;
  poke(kTransferAddr, 0x0100);
  EXPECT_FALSE(spu_irq_raised()) << "raised again before acknowledge";

  poke(kCtrl, 0x8000);  // acknowledge
  EXPECT_EQ(peek(kStatus) & 0x40, 0);
  poke(kCtrl, 0x8040);
  EXPECT_TRUE(spu_irq_raised());
  i_stat = 0;
  poke(kCtrl, 0x8000);
  poke(kTransferAddr, 0x0000);
  poke(kCtrl, 0x8040);
  EXPECT_FALSE(spu_irq_raised());
  poke(kTransferAddr, 0x0100);  // equal to the interrupt address: at once
  EXPECT_TRUE(spu_irq_raised());

  SpuEvent ev[8];
  const uint32_t n = spu_event_get(ev, 8);
  ASSERT_EQ(n, 3u);  // one per raise
  EXPECT_EQ(ev[2].kind, SPU_EVENT_IRQ);
  EXPECT_EQ(ev[2].v, 0xFF);
  EXPECT_EQ(ev[2].addr, 0x800u);
}

TEST_F(SpuRegistersTest, FifoAndDmaTransfersMatchInterruptAddress) {
  poke(kIrqAddr, 0x0201);  // byte 0x1008
  poke(kCtrl, 0x8040);
  poke(kTransferAddr, 0x0200);
  spu_dma_write(0x11111111);
  EXPECT_FALSE(spu_irq_raised());
  spu_dma_write(0x22222222);  // bytes 0x1004-0x1007
  EXPECT_FALSE(spu_irq_raised());
  poke(kFifo, 0x3333);  // bytes 0x1008-0x1009
  EXPECT_TRUE(spu_irq_raised());
  EXPECT_EQ(ram16(0x1008), 0x3333);
  // DMA reads check too.
  poke(kCtrl, 0x8000);
  poke(kCtrl, 0x8040);
  i_stat = 0;
  poke(kIrqAddr, 0x0200);
  g_spu.irq_flag = 0;
  poke(kTransferAddr, 0x01FF);
  g_spu.irq_flag = 0;
  i_stat = 0;
  EXPECT_EQ(spu_dma_read(), 0u);  // 0xFF8-0xFFB
  EXPECT_FALSE(spu_irq_raised());
  spu_dma_read();
  EXPECT_EQ(spu_dma_read(), 0x11111111u);
  EXPECT_TRUE(spu_irq_raised());
  EXPECT_EQ(spu_dma_ready(), 1);
}

TEST_F(SpuRegistersTest, TransfersWrapAtTheEndOfSoundRam) {
  upload(0, std::vector<uint8_t>(16, 0xEE));
  poke(kTransferAddr, 0xFFFF);  // 0x7FFF8
  for (uint16_t v : {0x1111, 0x2222, 0x3333, 0x4444}) poke(kFifo, v);
  EXPECT_EQ(ram16(0x7FFFE), 0x4444);  // the last halfword is stored
  EXPECT_EQ(g_spu.transfer_addr, 0u);  // and the address wraps to 0
  poke(kFifo, 0x5555);
  EXPECT_EQ(ram16(0), 0x5555);

  // A 32-bit word at 0x7FFFE would cross the end: nothing is stored, the
  // address still wraps to 2.
  poke(kTransferAddr, 0xFFFF);
  for (int i = 0; i < 3; ++i) poke(kFifo, 0x6666);
  spu_dma_write(0xABCDEF01);
  EXPECT_EQ(ram16(0x7FFFE), 0x4444);
  EXPECT_EQ(ram16(0), 0x5555);
  EXPECT_EQ(g_spu.transfer_addr, 2u);
  spu_dma_write(0x12345678);
  EXPECT_EQ(ram16(2), 0x5678);

  // A DMA read at 0x7FFFE gives 0 and wraps the same way.
  poke(kTransferAddr, 0xFFFF);
  for (int i = 0; i < 3; ++i) poke(kFifo, 0x6666);
  EXPECT_EQ(spu_dma_read(), 0u);
  EXPECT_EQ(g_spu.transfer_addr, 2u);
}

TEST_F(SpuRegistersTest, KeyLatchesEndFlagsAndEvents) {
  voice_poke(17, 0x4, 0x1000);
  voice_poke(17, 0x6, 0x0200);
  voice_poke(17, 0x8, 0xAAAA);
  poke(kKonHi, 0x0002);  // voice 17
  poke(kKonLo, 0x0001);  // voice 0
  SpuGlobalState g;
  spu_get_global_state(&g);
  EXPECT_EQ(g.kon, 0x20001u);
  EXPECT_EQ(g.active_mask, 0x20001u);
  SpuEvent ev[4];
  ASSERT_EQ(spu_event_get(ev, 4), 2u);
  EXPECT_EQ(ev[0].kind, SPU_EVENT_KEYON);
  EXPECT_EQ(ev[0].v, 17);
  EXPECT_EQ(ev[0].pitch, 0x1000);
  EXPECT_EQ(ev[0].addr, 0x1000u);
  EXPECT_EQ(ev[0].adsr_lo, 0xAAAA);
  EXPECT_EQ(ev[1].seq, 1u);

  // Key off only acts on active voices.
  poke(kKoffLo, 0x0003);
  ASSERT_EQ(spu_event_get(ev, 4), 3u);
  EXPECT_EQ(ev[2].kind, SPU_EVENT_KEYOFF);
  EXPECT_EQ(ev[2].v, 0);
  EXPECT_EQ(g_spu.voices[0].env_phase, 3);
  EXPECT_EQ(g_spu.voices[1].env_phase, 0);

  // End flags: the high register reads only bits 16-23; key-on clears a bit.
  g_spu.endx_latch = 0xABCDEF12;
  EXPECT_EQ(peek(kEndxLo), 0xEF12);
  EXPECT_EQ(peek(kEndxHi), 0x00CD);
  poke(kKonLo, 0x0002);
  EXPECT_EQ(peek(kEndxLo), 0xEF10);
  EXPECT_EQ(spu_event_total(), 4u);
  spu_event_reset();
  EXPECT_EQ(spu_event_total(), 0u);
  EXPECT_EQ(spu_event_get(ev, 4), 0u);
}

TEST_F(SpuRegistersTest, StatusReadsControlBitsInterruptAndCaptureHalf) {
  poke(kCtrl, 0x8025);
  EXPECT_EQ(peek(kStatus), 0);  // nothing rendered yet
  advance_frames(1);
  EXPECT_EQ(peek(kStatus), 0x25 | 0x80);
  advance_frames(255);  // the capture position reaches the second half
  EXPECT_EQ(peek(kStatus), 0x25 | 0x80 | 0x800);
  poke(kCtrl, 0x8004);
  advance_frames(256);
  EXPECT_EQ(peek(kStatus), 0x04);
  EXPECT_EQ(spu_ctrl_read(), 0x8004);
}

TEST_F(SpuRegistersTest, StateViewsAndRamPeek) {
  SpuVoiceState vs;
  spu_get_voice_state(24, &vs);  // out of range: zero-filled
  EXPECT_EQ(vs.active, 0u);
  spu_get_voice_state(0, nullptr);
  spu_get_global_state(nullptr);
  spu_debug_info(nullptr);
  poke(0x000, 0xC000);
  poke(0x002, 0x2000);
  poke(kMainR, 0x8000);
  SpuGlobalState g;
  spu_get_global_state(&g);
  EXPECT_EQ(g.sweep_l_mask, 1u);
  EXPECT_EQ(g.sweep_r_mask, 0u);
  EXPECT_EQ(g.sweep_main, 2u);
  spu_get_voice_state(0, &vs);
  EXPECT_EQ(vs.vol_cur_r, 0x4000);

  upload(0x7FFF0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  uint8_t buf[32] = {};
  EXPECT_EQ(spu_ram_peek(0x7FFF8, buf, sizeof(buf)), 8u);
  EXPECT_EQ(buf[0], 9);
  EXPECT_EQ(spu_ram_peek(0x80000, buf, 4), 0u);
  EXPECT_EQ(spu_ram_peek(0, nullptr, 4), 0u);
  EXPECT_EQ(spu_get_ram_bytes(), 0x80000u);
  EXPECT_EQ(spu_get_ram_ptr()[0x7FFF0], 1);
}

}  // namespace spu_registers_test
