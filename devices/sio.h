// Controller and memory-card serial port (SIO0), the SIO1 register file,
// the two pad ports and the card protocol routing.
#pragma once

#include <cstdint>

extern "C" {

// ---- Port lifecycle and guest register access --------------------------
void sio_init(void);
uint32_t sio_read(uint32_t address);
// 1 when `behind` cycles of the port's progress without an event leave a
// register read as it is (the read sync of the I/O window).
int sio_read_quiet_for(uint32_t address, uint64_t behind);
void sio_write(uint32_t address, uint32_t value);
void sio_advance(uint32_t cycles);
void sio_tick(int cycles);
void sio_tick_quantum(void);
uint32_t sio_cycles_to_irq(uint32_t mask);
// The same from device time `base`: the SIO counts its delays down, so
// `base` changes nothing.
uint32_t sio_cycles_to_irq_from(uint32_t mask, uint64_t base);
int sio_card_protocol_active(void);
int sio_hold_present_for_card(void);

// ---- Options ----------------------------------------------------------
void sio_set_multitap(int on);
void sio_set_multitap_port(int port);
int sio_get_multitap(void);
int sio_get_multitap_port(void);
int sio_pad_on_multitap(void);
void sio_set_multitap_analog(int on);
int sio_get_multitap_analog(void);
void sio_set_pads_swapped(int on);
int sio_get_pads_swapped(void);
void sio_set_legacy_cfg(int on);
int sio_get_legacy_cfg(void);

// ---- Side-effect-free inspection -------------------------------------
uint16_t sio_peek_stat(void);
uint16_t sio_peek_ctrl(void);
uint8_t sio_peek_rx_data(void);
int32_t sio_peek_ack_visible_reads(void);
void sio_get_freeze_diag(int32_t* pending, int32_t* countdown, uint16_t* stat, uint16_t* ctrl,
                         int32_t* card_active);
// 16 fields, see sio_get_pace_state in sio.cpp for the order.
void sio_get_pace_state(uint64_t record[16]);
uint64_t sio_get_advance_called(void);
uint64_t sio_get_advance_with_work(void);
void sio_get_burst_stats(uint64_t record[10]);

// ---- Pads: host side ----------------------------------------------------
void sio_connect_pad(int port);
void sio_set_pad_connected(int port, int on);
int sio_get_pad_connected(int port);
void sio_set_pad_state(uint16_t buttons);
void sio_set_pad_state_slot(int port, uint16_t buttons);
uint16_t sio_get_pad_buttons(void);
uint16_t sio_get_pad_buttons_slot(int port);
void sio_set_pad_sticks(int port, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void sio_get_pad_sticks(int port, uint8_t out[4]);
void sio_set_pad_negcon(int port, uint8_t i, uint8_t ii, uint8_t l);
void sio_get_pad_negcon(int port, uint8_t out[3]);
void sio_set_pad_analog(int port, int analog, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void sio_set_pad_type(int port, int type, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void sio_request_pad_type(int port, int type);
int sio_toggle_pad_mode(int port);
void sio_reset_dualshock(int port);
void sio_set_pad_config_capable(int port, int on);
int sio_get_pad_config_capable(int port);
int sio_get_pad_mode_locked(int port);
int sio_get_pad_config_mode(int port);
int sio_get_pad_analog(int port);
int sio_get_port_device(int port);
uint8_t sio_get_pad_rumble(int port, uint8_t* small_motor, uint8_t* large_motor);
uint8_t sio_get_pad_jogcon_motor(int port, uint8_t* command, uint8_t* strength);
void sio_set_port_device(int port, int kind);
void sio_mouse_add_motion(int port, int dx, int dy);
void sio_set_mouse_buttons(int port, int left, int right);
void sio_mouse_clear_motion(int port);
void sio_set_negcon_state(int port, uint16_t buttons, uint8_t twist, uint8_t i, uint8_t ii,
                          uint8_t l);
// The six NeGcon bytes the port answers with: buttons low and high, twist,
// I, II, L.
void sio_get_negcon_state(int port, uint8_t out[6]);
void sio_set_guncon_state(int port, uint16_t buttons, uint16_t x, uint16_t y);
void sio_set_pad_mode_button(int port, int pressed);
int sio_get_pad_mode_button(int port);
// Both ports whatever the seat count the session passes.
void sio_netplay_canonicalize_session_pads(int seat_count);

// ---- Snapshot sections --------------------------------------------------
uint32_t sio_snapshot_bytes(void);
void sio_snapshot_write(uint8_t* buffer);
int sio_snapshot_shape_ok(uint32_t length);
int sio_snapshot_validate(const uint8_t* buffer, uint32_t length);
int sio_snapshot_read(const uint8_t* buffer, uint32_t length);
uint32_t sio_replay_snapshot_bytes(void);
void sio_replay_snapshot_write(uint8_t* buffer);
int sio_replay_snapshot_shape_ok(uint32_t length);
int sio_replay_snapshot_validate(const uint8_t* buffer, uint32_t length);
int sio_replay_snapshot_read(const uint8_t* buffer, uint32_t length);
void sio_snapshot_section_ends(uint32_t ends[5]);
void sio_source_survey_sizes(uint32_t out[5]);
int sio_source_fsm_live(int* pad_live, int* card_live);

// ---- Diagnostics --------------------------------------------------------
// Natural alignment; the record sizes are part of the debug interface.
struct SioTraceRecord {
    uint32_t seq;
    uint8_t sent;
    uint8_t reply;
    uint8_t mc_before;
    uint8_t mc_after;
    uint8_t dev_before;
    uint8_t dev_after;
    uint16_t ctrl;
    uint32_t func;
    uint8_t aborted_card;
    uint8_t countdown;
    uint8_t in_exception;
    uint8_t ram_7514;
    uint32_t sr;
    uint8_t saved_mc_port0;
    uint8_t saved_mc_port1;
};

struct SioCardTxn {
    uint32_t seq;
    uint32_t first_byte_seq;
    uint32_t last_byte_seq;
    uint32_t start_func;
    uint32_t end_func;
    uint8_t port;
    uint8_t command;
    int16_t sector;
    uint8_t end_state;
    uint8_t end_reason;
    uint16_t bytes_seen;
    uint8_t sent[256];
    uint8_t replies[256];
    uint16_t acked_address_bytes;
};

struct SioIrqRecord {
    uint32_t seq;
    uint32_t byte_seq;
    uint32_t istat_before;
    uint32_t istat_after;
    uint32_t mc_state;
    uint32_t active_device;
    uint32_t ctrl;
    uint32_t func;
    uint32_t ram_7514;
    uint8_t source;
    uint8_t port;
    uint8_t delay;
};

struct SioCardHandoff {
    uint8_t kind;
    uint8_t byte;
    uint16_t imask;
    uint32_t store_pc;
    uint32_t func;
    uint32_t ctrl;
    uint32_t stat;
    uint32_t mc_state;
    uint64_t cycle;
};
static_assert(sizeof(SioTraceRecord) == 28, "byte trace record");
static_assert(sizeof(SioCardTxn) == 544, "card transaction record");
static_assert(sizeof(SioIrqRecord) == 40, "interrupt record");
static_assert(sizeof(SioCardHandoff) == 32, "hand-over record");

enum : uint32_t {
    SIO_TRACE_CAP = 1048576,
    SIO_TXN_CAP = 65536,
    SIO_IRQ_CAP = 1048576,
    SIO_HANDOFF_CAP = 256,
};

uint32_t sio_get_trace(const SioTraceRecord** buffer, uint32_t* index);
uint32_t sio_get_seq(void);
uint32_t sio_get_card_txns(const SioCardTxn** buffer, uint32_t* index, int* open);
const SioCardTxn* sio_get_card_txn_live(void);
uint32_t sio_get_irq_ring(const SioIrqRecord** buffer, uint32_t* index);
const SioCardHandoff* sio_get_card_handoff(uint32_t* index, uint32_t* count);
uint32_t sio_card_handoff_cap(void);
int sio_card_handoff_armed(void);
void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask);
void sio_get_card_arm_audit(uint32_t record[21]);
int32_t sio_get_card_arm_countdown_after(void);
uint32_t sio_get_mc_probe_count(void);
uint32_t sio_get_mc_ack_count(void);
uint32_t sio_get_mc_cmd_count(void);
uint32_t sio_get_mc_read_count(void);
uint32_t sio_get_mc_read_done(void);
uint32_t sio_get_mc_last_caller(void);
uint32_t sio_get_mc_abort_count(void);
uint32_t sio_get_mc_abort_state(void);
uint16_t sio_get_mc_abort_ctrl(void);
uint32_t sio_get_mc_max_state(void);
uint32_t sio_get_tx_writes(void);
uint32_t sio_get_tx_gated(void);
uint16_t sio_get_last_ctrl_on_tx(void);

}  // extern "C"
