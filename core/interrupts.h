// Interrupt controller (I_STAT / I_MASK), CAUSE.IP2, video timing and the
// VBlank edge produced from guest time.
#pragma once

#include <cstdint>

extern "C" {

enum {
  PSX_IRQ_VBLANK = 0,
  PSX_IRQ_GPU = 1,
  PSX_IRQ_CDROM = 2,
  PSX_IRQ_DMA = 3,
  PSX_IRQ_TIMER0 = 4,
  PSX_IRQ_TIMER1 = 5,
  PSX_IRQ_TIMER2 = 6,
  PSX_IRQ_SIO0 = 7,
  PSX_IRQ_SIO1 = 8,
  PSX_IRQ_SPU = 9,
  PSX_IRQ_LIGHTPEN = 10,
};

extern uint32_t i_stat;
extern uint32_t i_mask;
extern uint32_t g_psx_vblank_cycles;
extern uint32_t g_psx_hblank_cycles;
extern uint32_t g_psx_lines_per_frame;
extern uint64_t g_vblank_raise_count;
extern uint32_t dispatch_count;
extern uint64_t g_psx_device_gen;

void psx_irq_raise(uint32_t line, uint32_t detail);
void psx_irq_set_cause_ptr(uint32_t *cause);
uint32_t *psx_irq_refresh_cause_ip2(void);

void interrupts_init(void);
void interrupts_advance_cycles(uint32_t n);
// The advance without the scheduled-event service that follows it.
void interrupts_advance_clock(uint32_t n);
void interrupts_service_scheduled_events(void);
// 1 when the SIO made progress the scheduled-event service has not noted yet.
int interrupts_sio_progress_unseen(void);
uint32_t interrupts_cycles_to_vblank(void);
uint32_t interrupts_get_cycles_since_vblank(void);
void interrupts_set_cycles_since_vblank(uint32_t n);
uint32_t cycles_to_next_event(void);

typedef void (*PsxMidframeAudioPump)(void);
void psx_set_midframe_audio_pump(PsxMidframeAudioPump fn);
uint32_t psx_spu_sample_event_cycles_to_next(void);
// The same with the clock at device time `base` (the sample points are
// every 768th cycle of guest time).
uint32_t psx_spu_sample_event_cycles_to_next_from(uint64_t base);
void psx_spu_sample_event_service(void);

int psx_video_timing_set_pal(int pal);
int psx_video_timing_is_pal(void);
uint32_t psx_video_timing_generation(void);

void interrupts_raster_gp1(uint32_t word);
int interrupts_raster_gpu_status(uint32_t *out);
void interrupts_observer_field_state(uint32_t out[3]);
uint64_t interrupts_cosim_hash(uint64_t seed);
void interrupts_cosim_dump(uint32_t *out_cycles, uint32_t *out_in_exception);

// Test support: forget the cached SPU sample-event switch.
void interrupts_reset_env_cache_for_tests(void);

// 1 while the raster comparison clock model drives interrupt timing.
int interrupts_raster_model_active(void);
// Takes fresh SIO progress marks (current SIO sequence, current cycle).
void interrupts_take_sio_progress_marks(void);

}  // extern "C"
