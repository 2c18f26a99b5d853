// Private state shared by the serial port, pad and card protocol files.
// Only devices/sio*.cpp and devices/pad*.cpp include this header.
#pragma once

#include <cstdint>

namespace sio_detail {

// Register file, byte pacing and routing of the controller port.
struct SioPort {
    uint8_t tx_data = 0;
    uint8_t rx_data = 0xFF;
    uint16_t stat = 0x0005;
    uint16_t mode = 0;
    uint16_t ctrl = 0;
    uint16_t baud = 0;
    uint16_t sio1_mode = 0;
    uint16_t sio1_ctrl = 0;
    uint16_t sio1_baud = 0;

    int32_t shift_active = 0;
    uint8_t shift_byte = 0;
    int32_t shift_remaining = 0;
    int32_t shift_ack_irq_en = 0;
    int32_t tx_buffered = 0;
    uint8_t tx_buffer = 0;
    int32_t tx_buffer_ack_irq_en = 0;
    int32_t pending_ack = 0;
    int32_t ack_remaining = 0;
    int32_t pending_ack_irq_en = 0;
    int32_t pending_ack_timed = 0;
    int32_t ack_pulse_remaining = 0;
    int32_t ack_visible_reads = 0;
    int32_t timing_active = 0;

    int32_t bus_owner = 0;       // 0 none, 1 card, 2 pad, 3 other
    uint32_t bus_byte_index = 0;
    int32_t active_device = 0;   // 0 none, 1 pad, 2 card
    int32_t selected_slot = 0;

    int32_t irq_pending = 0;     // legacy countdown (only a restored state starts it)
    int32_t irq_countdown = 0;
    uint8_t irq_pending_source = 0;
    uint8_t irq_pending_slot = 0;
    uint16_t irq_pending_delay = 0;
    uint8_t irq_pending_mc_state = 0;
    uint32_t irq_pending_byte_seq = 0;

    uint8_t dtr_session_first[2] = {0, 0};
    uint8_t dtr_session_mute[2] = {0, 0};
};

// Options and comparison timing models.
struct SioOptions {
    int32_t pads_swapped = 0;
    int32_t multitap_analog_hack = 0;
    int32_t pin_f_commands = 0;
    int32_t pad_mode_on_input = 0;
    int32_t pad_mode_model = 0;
    int32_t source_card = 0;
    int32_t source_pad_ack = 0;   // 0 off, 1 digital, 2 dualshock/gamepad
    int32_t source_pad_plain = 0;
    int32_t sync_rx = -1;         // immediate pad path; -1 until first read
};

// Pad state, per logical pad.
struct PadPorts {
    uint8_t connected = 0;
    uint16_t buttons[2] = {0xFFFF, 0xFFFF};
    uint8_t stick[2][4] = {{0x80, 0x80, 0x80, 0x80}, {0x80, 0x80, 0x80, 0x80}};
    uint8_t negcon_analog[2][3] = {};
    uint8_t mode_button[2] = {};
    uint8_t mode_previous[2] = {};

    uint8_t analog[2] = {};                 // 0 digital, 1 dualshock, 2 jogcon, 3 negcon mode
    uint8_t analog_device[2] = {1, 1};
    uint8_t supports_config[2] = {1, 1};
    uint8_t in_config[2] = {};
    uint8_t mode_locked[2] = {};
    int8_t type_req[2] = {-1, -1};
    uint8_t power_on_first[2] = {};

    uint8_t rumble_map[2][6] = {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                                {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
    uint8_t rumble_small[2] = {};
    uint8_t rumble_large[2] = {};
    int8_t jogcon_last_steering[2] = {};
    uint8_t jogcon_motor_command[2] = {};
    uint8_t jogcon_motor_strength[2] = {};

    uint8_t device_kind[2] = {};            // 0 controller, 1 mouse, 2 negcon, 3 guncon
    int16_t mouse_motion[2][2] = {};
    uint8_t mouse_buttons[2] = {};
    uint8_t negcon_data[2][6] = {{0xFF, 0xFF, 0x80, 0, 0, 0}, {0xFF, 0xFF, 0x80, 0, 0, 0}};
    uint8_t guncon_data[2][6] = {{0xFF, 0xFF, 0x01, 0x00, 0x0A, 0x00},
                                 {0xFF, 0xFF, 0x01, 0x00, 0x0A, 0x00}};

    int32_t state = 0;                       // 0 idle, 1 addressed, 2 replying
    int32_t active_logical = -1;
    uint8_t current_cmd = 0;
    uint8_t response_idx = 0;
    uint8_t response_len = 0;
    uint8_t response[8] = {};
};

// One card exchange: the working state, or a port's saved record.
struct McExchange {
    int32_t state = 0;
    uint8_t cmd = 0;
    uint16_t sector = 0;
    uint8_t sector_msb = 0;
    uint8_t sector_lsb = 0;
    uint8_t data[128] = {};
    int32_t data_idx = 0;
    uint8_t checksum = 0;
    uint8_t flag = 0x08;
};

struct McCounters {
    uint32_t probe = 0, ack = 0, cmd = 0, read = 0, read_done = 0, last_caller = 0;
    uint32_t abort = 0, abort_state = 0, max_state = 0;
    uint16_t abort_ctrl = 0;
};

extern SioPort g_port;
extern SioOptions g_opt;
extern PadPorts g_pad;
extern McExchange g_mc;        // working card state
extern int32_t g_mc_slot;      // port of the card exchange in progress or last run
extern McExchange g_mc_saved[2];
extern McCounters g_mc_count;
extern int32_t g_pad_legacy_cfg;

constexpr uint16_t kStatTxReady = 0x0001;
constexpr uint16_t kStatRxReady = 0x0002;
constexpr uint16_t kStatTxDone = 0x0004;
constexpr uint16_t kStatAck = 0x0080;
constexpr uint16_t kStatIrq = 0x0200;

constexpr uint16_t kCtrlTxEnable = 0x0001;
constexpr uint16_t kCtrlSelect = 0x0002;
constexpr uint16_t kCtrlAck = 0x0010;
constexpr uint16_t kCtrlReset = 0x0040;
constexpr uint16_t kCtrlAckIrq = 0x1000;
constexpr uint16_t kCtrlPort = 0x2000;

inline int ctrl_port(uint16_t ctrl) { return (ctrl & kCtrlPort) ? 1 : 0; }
inline bool pad_ack_model() { return g_opt.source_pad_ack != 0; }

// Router (sio.cpp).
void sio_process_byte(uint8_t byte);

// Pad protocol (pad.cpp).
void pad_reset_all();
void pad_protocol_idle();
void pad_process_byte(uint8_t byte);
void pad_sample_mode_button(int logical);
void pad_clear_jogcon(int logical);

// Card protocol (sio_card.cpp).
void mc_reset_all();
void mc_make_idle(McExchange& ex);
void mc_process_byte(uint8_t byte);

// Diagnostics (sio_diag.cpp).
void diag_reset_session();
void diag_trace_byte(uint8_t sent, uint8_t reply, uint8_t mc_before, uint8_t dev_before,
                     bool aborted);
void diag_txn_begin(int port);
void diag_txn_byte(uint8_t sent, uint8_t reply, int mc_before, bool acked);
void diag_txn_end(uint8_t reason);
bool diag_txn_is_open();
void diag_irq_record(uint32_t istat_before);
void diag_handoff(uint8_t kind, uint8_t byte);
void diag_handoff_arm_on_store(uint8_t byte);
void diag_arm_audit(uint16_t stat_before, bool armed, bool acked);
void diag_set_seq(uint32_t seq);
uint32_t diag_irq_seq();
void diag_set_irq_seq(uint32_t seq);

struct PaceCounters {
    uint64_t tx_writes_buffered = 0, tx_writes_dropped_busy = 0, tx_buffer_promoted = 0,
             tx_buffer_promoted_during_card = 0, pad_byte_in_card_data = 0,
             shift_completes = 0, ack_fires = 0;
    uint32_t tx_writes = 0, tx_gated = 0;
    uint16_t last_ctrl_on_tx = 0;
    uint64_t advance_called = 0, advance_with_work = 0;
};
extern PaceCounters g_pace;

}  // namespace sio_detail
