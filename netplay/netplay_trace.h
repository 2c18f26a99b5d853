// Opt-in traces of a match's pad samples, so that two machines' logs can be
// compared line by line: the pad edges at each stage a sample passes (the
// device, staging, the live pad, the produced tip, the SIO), the verdicts on
// doubled Start presses, the Start bit each port consumes per tick and the
// Start-button samples of the start bisection. Nothing here changes the
// match. Main thread only.
#pragma once

#include <cstdint>
#include <string>

// The stages a pad sample passes, each with its own edge memory.
enum class NpTraceStage : int { device = 0, stage, live, tip, sio, count };

// What every verdict line ends with: "tip_hold=%d resim=%d episode=%d D=%d".
struct NpTraceCtx {
  int tip_hold = 0;
  int resim = 0;
  int episode = 0;
  int delay = 0;
};

// Start is bit 3 of the pad's buttons, pressed when clear (active low).
constexpr uint16_t kNpStartBit = 0x0008;

// "kelvantor: rb pad-edge <tag> slot=<slot> sim=<tick> buttons=<old>→<new>
// press=<mask> release=<mask>" with " START↓" / " START↑" when Start moved
// (press = held now and not before: old and not new).
void np_trace_edge_line(const char *tag, int slot, uint32_t sim, uint16_t before, uint16_t after, std::string &out);

// The start bisection's sample line: a Start state of -1 is "na".
struct NpStartBisectSample {
  bool online = false;
  const char *path = "";
  uint32_t wall_ms = 0;
  uint32_t sim = 0;
  int sdl = -1, cap = -1, deb = -1, sio = -1;
  int latch = 0, tip_hold = 0, resim = 0;
};
void np_start_bisect_line(uint32_t n, const NpStartBisectSample &s, std::string &out);

// The memories of the traces and the verdicts they draw. Each call appends
// its lines (each ending in a line end) to `out`.
class NpPadTracer {
 public:
  void reset() { *this = NpPadTracer{}; }
  // Whether verdict lines are drawn (on after a reset), or edges only.
  void set_verdicts(bool on) { verdicts_ = on; }
  // The device behind the local sample (the host's capture): one "rb
  // pad-trace dev" line when the buttons change (and for the first).
  void device(uint32_t sim, uint32_t wall_ms, int card, int fallback, int sdl_start, uint16_t buttons,
              const NpTraceCtx &c, std::string &out);
  // The local sample staged for tick `sim` (`src` names where it came
  // from): its edge, and a Start press at most 2 ticks after a Start
  // release ("pulse") or 3 to 60 ticks after ("multipress").
  void stage(const char *src, uint32_t sim, uint16_t buttons, const NpTraceCtx &c, std::string &out);
  // A sample that moved only the live pad (the tick's input was sent).
  void live(uint32_t sim, uint16_t buttons, std::string &out);
  // The local tip produced for tick `sim`; a Start press there without a
  // staged Start is a bypass ("tip_without_stage").
  void tip(uint32_t sim, uint16_t buttons, bool staged_start, const NpTraceCtx &c, std::string &out);
  // One apply of a port's pad to the SIO at tick `sim`: its edge; a Start
  // press applied again in the same tick ("dup_sio"); on the local seat's
  // port, a Start press in the staged tick or exactly D ticks after it
  // ("sample_vs_apply", the real delay, not a double press).
  void sio(int port, uint32_t sim, uint16_t buttons, bool local_port, const NpTraceCtx &c, std::string &out);
  // The Start bit a port consumes in tick `sim` ("start-consumer"), not
  // repeated for the same tick and bit.
  void consumer(int port, uint32_t sim, uint16_t buttons, bool online, uint32_t wall_ms, int resim,
                std::string &out);
  uint32_t applies(int port) const { return port == 0 || port == 1 ? apply_count_[port] : 0; }

 private:
  struct Prev {
    uint16_t buttons = 0xFFFF;
    bool valid = false;
  };
  // Remembers the new buttons; answers the previous (released when none).
  uint16_t swap(NpTraceStage stage, int port, uint16_t buttons);

  Prev prev_[static_cast<int>(NpTraceStage::count)][2];
  uint32_t apply_count_[2] = {0, 0};
  uint32_t start_release_tick_ = 0;
  bool start_release_valid_ = false;
  uint32_t staged_press_tick_ = 0;
  bool staged_press_valid_ = false;
  uint32_t sio_press_tick_[2] = {0, 0};
  bool sio_press_valid_[2] = {false, false};
  uint32_t consumer_tick_[2] = {0, 0};
  int consumer_bit_[2] = {-1, -1};
  uint32_t consumer_n_ = 0;
  bool verdicts_ = true;
};

// The match's tracer behind the switches (each read once and announced on
// standard error when on): PSX_RB_PAD_LOG (edges), PSX_RB_PAD_TRACE (edges,
// stage traces and verdicts), PSX_START_CONSUMER, PSX_START_BISECT.
void np_trace_reset();
void np_trace_device(int card, int fallback, int sdl_start, uint16_t buttons);
void np_trace_stage(uint32_t sim, uint16_t buttons);
void np_trace_live(uint32_t sim, uint16_t buttons);
void np_trace_tip(uint32_t sim, uint16_t buttons, bool staged_start);
void np_trace_sio(int port, uint32_t sim, uint16_t buttons, bool local_port);
bool np_trace_pad_log_on();
