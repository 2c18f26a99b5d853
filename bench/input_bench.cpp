// Mod input: pad_ext_resolve for both ports with no mod (target 1 us per
// port), with a controller source and a pad transform (target 2 us per
// port), and one mouse motion routed through the local mouse policy (target
// 1 us). The host table stands in for the devices: a local pad of fixed
// content, no mouse fold.
#include <chrono>
#include <cstdio>

#include "host/local_mouse.h"
#include "host/pad_ext.h"

namespace {

int capture(void *, int, PsxNetPad *out, int) {
  out->buttons = 0xFFF7;
  out->type = 1;
  out->connected = 1;
  return 1;
}
int sample(void *, int port, PSXModControllerState *s, int *released) {
  return mod_controller_source_sample(port, s, released);
}
void resolve(void *, int, const PSXModControllerState *s, int, PsxNetPad *out) {
  out->sticks[0] = static_cast<uint8_t>(s->lx);
  out->type = 1;
  out->connected = 1;
}
int transform(void *, int port, const PSXModPadFrame *f, const PSXModPadOutput *base, PSXModPadOutput *out) {
  return mod_pad_transform_run(port, f, base, out);
}
int source(PSXModControllerState *s) {
  *s = {28, 0xBFFF, 0x40, 0x80, 0xC0, 0x80, 1};
  return 1;
}
int swap(const PSXModPadFrame *f, PSXModPadOutput *o) {
  o->buttons = f->buttons ^ 0x6000;
  return 1;
}
volatile uint32_t g_sink = 0;
int gate(uint32_t) { return 1; }
void on_event(const PSXModMouseEvent *e) { g_sink += e->kind; }
void on_sample(uint64_t, PSXModMouseSample *) {}

template <typename Fn> double ns_per(int n, Fn fn) {
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) fn(i);
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / n;
}

}  // namespace

int main() {
  PadExtOps ops{};
  ops.capture_local = capture;
  ops.source_sample = sample;
  ops.source_resolve = resolve;
  ops.pad_transform = transform;
  constexpr int kFrames = 200000;
  const auto both_ports = [&](int) {
    mod_controller_source_begin_frame();
    for (int port = 0; port < 2; ++port) {
      PsxNetPad pad;
      pad_ext_resolve(&ops, port, &pad);
      g_sink += pad.buttons;
    }
  };
  const double plain = ns_per(kFrames, both_ports);
  std::printf("pad_ext_resolve, no mod: %.1f ns per port (target 1000 ns)\n", plain / 2);

  psx_mod_set_controller_source(0, source);
  psx_mod_set_controller_source(1, source);
  const PSXModPadTransformDesc desc{24, 0x3, 1, 0, swap};
  psx_mod_set_pad_transform(0, &desc);
  psx_mod_set_pad_transform(1, &desc);
  const double modded = ns_per(kFrames, both_ports);
  std::printf("pad_ext_resolve, source and transform: %.1f ns per port (target 2000 ns)\n", modded / 2);
  mod_controller_source_reset();
  mod_pad_transform_reset();

  psx::LocalMousePolicy policy(
      nullptr, [](void *, bool) { return true; }, [](void *, psx::MouseControl) {}, [](void *, const char *) {});
  const PSXModMousePolicy mod{32, 0, gate, on_event, on_sample};
  policy.install(&mod);
  psx::LocalMouseHost host;
  host.live = host.focused = host.local_pad = host.analog_pad = true;
  uint64_t now = 1000000000ull;
  policy.update(now, host);
  policy.control(now, now, psx::MouseControl::Left, true, false);
  const double mouse = ns_per(kFrames, [&](int i) {
    now += 1000;
    policy.update(now, host);
    policy.motion(now, now, 1.0 + (i & 3), -1.0);
  });
  std::printf("mouse motion through the policy: %.1f ns (target 1000 ns); captured %d\n", mouse,
              policy.captured() ? 1 : 0);
  return 0;
}
