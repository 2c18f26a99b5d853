// Serial-port diagnostics: byte trace, card transaction ring, interrupt
// ring, card hand-over probe, interrupt arming audit and counters. None of
// it changes what the guest sees. The large rings are allocated when the
// first record is written.
#include <cstring>
#include <memory>
#include <new>

#include "devices/sio.h"
#include "devices/sio_internal.h"
#include "devices/sio_services.h"

using namespace sio_detail;

namespace {

std::unique_ptr<SioTraceRecord[]> s_sio_trace;
uint32_t s_trace_idx = 0;
uint32_t s_sio_trace_seq = 0;

std::unique_ptr<SioCardTxn[]> s_txn;
uint32_t s_txn_idx = 0;
uint32_t s_txn_seq = 0;
SioCardTxn s_txn_cur;
bool s_txn_open = false;

std::unique_ptr<SioIrqRecord[]> s_irq;
uint32_t s_irq_idx = 0;
uint32_t s_irq_seq = 0;

SioCardHandoff s_handoff[SIO_HANDOFF_CAP];
uint32_t s_handoff_idx = 0;
uint32_t s_handoff_count = 0;
bool s_handoff_armed = false;

struct ArmAudit {
    int32_t decisions = 0, armed = 0, no_ack = 0, ack_without_irq_enable = 0;
    uint16_t ctrl = 0, stat_before = 0, stat_after = 0;
    int32_t countdown = 0;
};
ArmAudit s_audit[3];  // card, pad, none

template <typename T>
T* ring(std::unique_ptr<T[]>& r, uint32_t cap) {
    if (!r) r.reset(new (std::nothrow) T[cap]);
    return r.get();
}

uint8_t ram_7514() {
    const uint8_t* ram = memory_get_ram_ptr();
    return ram ? ram[0x7514] : 0;
}

}  // namespace

namespace sio_detail {

void diag_reset_session() {
    s_txn_open = false;
    // The byte and interrupt sequence numbers travel in the SIO snapshot
    // section: a machine started again in the same process starts them
    // afresh, as a new process would.
    s_sio_trace_seq = 0;
    s_trace_idx = 0;
    s_irq_seq = 0;
    s_irq_idx = 0;
    // Card transactions are a session's own history too.
    s_txn_seq = 0;
    s_txn_idx = 0;
    for (ArmAudit& a : s_audit) a = ArmAudit{};
    const PaceCounters fresh{};
    g_pace = fresh;
}

void diag_set_seq(uint32_t seq) { s_sio_trace_seq = seq; }

void diag_trace_byte(uint8_t sent, uint8_t reply, uint8_t mc_before, uint8_t dev_before,
                     bool aborted) {
    SioTraceRecord* buf = ring(s_sio_trace, SIO_TRACE_CAP);
    if (buf) {
        SioTraceRecord& r = buf[s_trace_idx];
        r.seq = s_sio_trace_seq;
        r.sent = sent;
        r.reply = reply;
        r.mc_before = mc_before;
        r.mc_after = static_cast<uint8_t>(g_mc.state);
        r.dev_before = dev_before;
        r.dev_after = static_cast<uint8_t>(g_port.active_device);
        r.ctrl = g_port.ctrl;
        r.func = g_debug_current_func_addr;
        r.aborted_card = aborted ? 1 : 0;
        r.countdown = static_cast<uint8_t>(g_port.irq_countdown > 255 ? 255
                                           : g_port.irq_countdown < 0 ? 0
                                                                      : g_port.irq_countdown);
        r.in_exception = psx_get_in_exception() ? 1 : 0;
        r.ram_7514 = ram_7514();
        r.sr = memory_get_sr();
        r.saved_mc_port0 = static_cast<uint8_t>(g_mc_saved[0].state);
        r.saved_mc_port1 = static_cast<uint8_t>(g_mc_saved[1].state);
        s_trace_idx = (s_trace_idx + 1) % SIO_TRACE_CAP;
    }
    ++s_sio_trace_seq;
}

bool diag_txn_is_open() { return s_txn_open; }

void diag_txn_begin(int port) {
    s_txn_cur = SioCardTxn{};
    s_txn_cur.seq = s_txn_seq;
    s_txn_cur.first_byte_seq = s_sio_trace_seq;
    s_txn_cur.last_byte_seq = s_sio_trace_seq;
    s_txn_cur.start_func = g_debug_current_func_addr;
    s_txn_cur.port = static_cast<uint8_t>(port);
    s_txn_cur.sector = -1;
    s_txn_open = true;
}

void diag_txn_end(uint8_t reason) {
    if (!s_txn_open) return;
    s_txn_cur.end_func = g_debug_current_func_addr;
    s_txn_cur.end_state = static_cast<uint8_t>(g_mc.state);
    s_txn_cur.end_reason = reason;
    if (s_txn_cur.bytes_seen >= 2 && s_txn_cur.sent[0] == 0x81 && s_txn_cur.sent[1] == 0x52)
        diag_handoff(1, 0x52);
    if (SioCardTxn* buf = ring(s_txn, SIO_TXN_CAP)) {
        buf[s_txn_idx] = s_txn_cur;
        s_txn_idx = (s_txn_idx + 1) % SIO_TXN_CAP;
    }
    ++s_txn_seq;
    s_txn_open = false;
}

void diag_txn_byte(uint8_t sent, uint8_t reply, int mc_before, bool acked) {
    if (!s_txn_open) return;
    SioCardTxn& t = s_txn_cur;
    if (t.bytes_seen < 256) {
        t.sent[t.bytes_seen] = sent;
        t.replies[t.bytes_seen] = reply;
    }
    if (t.bytes_seen < 0xFFFF) ++t.bytes_seen;
    t.last_byte_seq = s_sio_trace_seq - 1;
    if (t.command == 0 && mc_before == 1) t.command = sent;
    if (t.sector < 0 && (g_mc.state == 6 || g_mc.state == 13))
        t.sector = static_cast<int16_t>(g_mc.sector);
    if (acked && (mc_before == 4 || mc_before == 5)) ++t.acked_address_bytes;
    const int after = g_mc.state;
    if ((after == 0 || after == 23) && mc_before != 0 && mc_before != 23) {
        uint8_t reason = 6;
        if (mc_before == 12 || mc_before == 18 || mc_before == 22) reason = 1;
        else if (mc_before == 1) reason = 5;
        diag_txn_end(reason);
    }
}

void diag_irq_record(uint32_t istat_before) {
    SioIrqRecord* buf = ring(s_irq, SIO_IRQ_CAP);
    if (buf) {
        SioIrqRecord& r = buf[s_irq_idx];
        r.seq = s_irq_seq;
        r.byte_seq = s_sio_trace_seq;
        r.istat_before = istat_before;
        r.istat_after = i_stat;
        r.mc_state = g_port.irq_pending_mc_state;
        r.active_device = static_cast<uint32_t>(g_port.active_device);
        r.ctrl = g_port.ctrl;
        r.func = g_debug_current_func_addr;
        r.ram_7514 = ram_7514();
        r.source = g_port.irq_pending_source;
        r.port = g_port.irq_pending_slot;
        r.delay = static_cast<uint8_t>(g_port.irq_pending_delay);
        s_irq_idx = (s_irq_idx + 1) % SIO_IRQ_CAP;
    }
    ++s_irq_seq;
}

void diag_handoff(uint8_t kind, uint8_t byte) {
    if (!s_handoff_armed) return;
    SioCardHandoff& r = s_handoff[s_handoff_idx];
    r.kind = kind;
    r.byte = byte;
    r.imask = static_cast<uint16_t>(i_mask & 0x7FF);
    r.store_pc = g_debug_last_store_pc;
    r.func = g_debug_current_func_addr;
    r.ctrl = g_port.ctrl;
    r.stat = g_port.stat;
    r.mc_state = static_cast<uint32_t>(g_mc.state);
    r.cycle = psx_get_cycle_count();
    s_handoff_idx = (s_handoff_idx + 1) % SIO_HANDOFF_CAP;
    ++s_handoff_count;
}

void diag_handoff_arm_on_store(uint8_t byte) {
    if (byte == 0x81 && (g_port.ctrl & kCtrlSelect)) s_handoff_armed = true;
    if (byte == 0x81 || byte == 0x52 || byte == 0x53 || byte == 0x57) diag_handoff(4, byte);
}

void diag_arm_audit(uint16_t stat_before, bool armed, bool acked) {
    const int dev = g_port.active_device;
    ArmAudit& a = s_audit[dev == 2 ? 0 : dev == 1 ? 1 : 2];
    ++a.decisions;
    if (armed) ++a.armed;
    if (!acked) ++a.no_ack;
    if (acked && !(g_port.ctrl & kCtrlAckIrq)) ++a.ack_without_irq_enable;
    a.ctrl = g_port.ctrl;
    a.stat_before = stat_before;
    a.stat_after = g_port.stat;
    a.countdown = g_port.irq_countdown;
}

uint32_t diag_irq_seq() { return s_irq_seq; }
void diag_set_irq_seq(uint32_t seq) { s_irq_seq = seq; }

}  // namespace sio_detail

extern "C" {

uint32_t sio_get_trace(const SioTraceRecord** buffer, uint32_t* index) {
    if (buffer) *buffer = s_sio_trace.get();
    if (index) *index = s_trace_idx;
    return s_sio_trace_seq;
}

uint32_t sio_get_seq(void) { return s_sio_trace_seq; }

uint32_t sio_get_card_txns(const SioCardTxn** buffer, uint32_t* index, int* open) {
    if (buffer) *buffer = s_txn.get();
    if (index) *index = s_txn_idx;
    if (open) *open = s_txn_open ? 1 : 0;
    return s_txn_seq;
}

const SioCardTxn* sio_get_card_txn_live(void) { return s_txn_open ? &s_txn_cur : nullptr; }

uint32_t sio_get_irq_ring(const SioIrqRecord** buffer, uint32_t* index) {
    if (buffer) *buffer = s_irq.get();
    if (index) *index = s_irq_idx;
    return s_irq_seq;
}

const SioCardHandoff* sio_get_card_handoff(uint32_t* index, uint32_t* count) {
    if (index) *index = s_handoff_idx;
    if (count) *count = s_handoff_count;
    return s_handoff;
}

uint32_t sio_card_handoff_cap(void) { return SIO_HANDOFF_CAP; }
int sio_card_handoff_armed(void) { return s_handoff_armed ? 1 : 0; }

void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask) {
    const bool was = (old_mask & 0x80) != 0, now = (new_mask & 0x80) != 0;
    if (was != now) diag_handoff(now ? 2 : 3, 0);
}

void sio_get_card_arm_audit(uint32_t record[21]) {
    if (!record) return;
    for (int i = 0; i < 3; ++i) {
        const ArmAudit& a = s_audit[i];
        uint32_t* r = record + i * 7;
        r[0] = static_cast<uint32_t>(a.decisions);
        r[1] = static_cast<uint32_t>(a.armed);
        r[2] = static_cast<uint32_t>(a.no_ack);
        r[3] = static_cast<uint32_t>(a.ack_without_irq_enable);
        r[4] = a.ctrl;
        r[5] = a.stat_before;
        r[6] = a.stat_after;
    }
}

int32_t sio_get_card_arm_countdown_after(void) { return s_audit[0].countdown; }
uint32_t sio_get_mc_probe_count(void) { return g_mc_count.probe; }
uint32_t sio_get_mc_ack_count(void) { return g_mc_count.ack; }
uint32_t sio_get_mc_cmd_count(void) { return g_mc_count.cmd; }
uint32_t sio_get_mc_read_count(void) { return g_mc_count.read; }
uint32_t sio_get_mc_read_done(void) { return g_mc_count.read_done; }
uint32_t sio_get_mc_last_caller(void) { return g_mc_count.last_caller; }
uint32_t sio_get_mc_abort_count(void) { return g_mc_count.abort; }
uint32_t sio_get_mc_abort_state(void) { return g_mc_count.abort_state; }
uint16_t sio_get_mc_abort_ctrl(void) { return g_mc_count.abort_ctrl; }
uint32_t sio_get_mc_max_state(void) { return g_mc_count.max_state; }
uint32_t sio_get_tx_writes(void) { return g_pace.tx_writes; }
uint32_t sio_get_tx_gated(void) { return g_pace.tx_gated; }
uint16_t sio_get_last_ctrl_on_tx(void) { return g_pace.last_ctrl_on_tx; }

}  // extern "C"
