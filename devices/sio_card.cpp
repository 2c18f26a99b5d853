// Memory-card byte protocol: sector read, sector write and the ID command,
// with the FLAG byte, the XOR checksum and the end status.
#include <cstring>

#include "devices/memcard.h"
#include "devices/sio_internal.h"
#include "devices/sio_services.h"

namespace sio_detail {
McExchange g_mc;
int32_t g_mc_slot = 0;
McExchange g_mc_saved[2];
McCounters g_mc_count;
}  // namespace sio_detail

using namespace sio_detail;

namespace {

uint8_t exchange_checksum(const McExchange& ex) {
    uint8_t x = static_cast<uint8_t>(ex.sector_msb ^ ex.sector_lsb);
    for (uint8_t b : ex.data) x ^= b;
    return x;
}

// Stores the received sector and writes the card file; the end status.
uint8_t commit_write(McExchange& ex) {
    if (memcard_write_sector(g_mc_slot, ex.sector, ex.data) != 0) return 0x4E;
    memcard_flush(g_mc_slot);
    return memcard_last_flush_result(g_mc_slot) < 0 ? 0x4E : 0x47;
}

}  // namespace

namespace sio_detail {

void mc_make_idle(McExchange& ex) {
    const uint8_t flag = ex.flag;
    ex = McExchange{};
    ex.flag = flag;
}

void mc_reset_all() {
    g_mc = McExchange{};
    g_mc_saved[0] = McExchange{};
    g_mc_saved[1] = McExchange{};
    g_mc_slot = 0;
    g_mc_count = McCounters{};
}

void mc_process_byte(uint8_t byte) {
    McExchange& ex = g_mc;
    const bool model = g_opt.source_card != 0;
    const bool high = ex.sector >= 1024;
    uint8_t reply = 0xFF;
    bool ack = true;
    int next = ex.state;
    g_port.stat |= kStatTxReady | kStatRxReady | kStatTxDone;

    switch (ex.state) {
        case 0:
            ack = false;
            if (byte == 0x81) {
                g_mc_slot = ctrl_port(g_port.ctrl);
                if (memcard_is_present(g_mc_slot)) {
                    ack = true;
                    next = 1;
                    ++g_mc_count.ack;
                }
            }
            break;
        case 1:
            ++g_mc_count.cmd;
            ex.cmd = byte;
            if (byte == 0x52 || byte == 0x57 || (byte == 0x53 && !model)) {
                reply = ex.flag;
                next = 2;
            } else {
                reply = model ? ex.flag : 0xFF;
                ack = false;
                next = model ? 23 : 0;
            }
            break;
        case 2: reply = 0x5A; next = 3; break;
        case 3: reply = 0x5D; next = ex.cmd == 0x53 ? 19 : 4; break;
        case 4:
            ex.sector_msb = byte;
            reply = 0x00;
            next = 5;
            break;
        case 5:
            ex.sector_lsb = byte;
            ex.sector = static_cast<uint16_t>(ex.sector_msb * 256u + byte);
            ex.data_idx = 0;
            if (ex.cmd == 0x57) {
                reply = ex.sector_msb;
                next = 13;
            } else {
                reply = model ? ex.sector_msb : 0x00;
                ++g_mc_count.read;
                if (ex.sector_msb < 4) {
                    if (memcard_read_sector(g_mc_slot, ex.sector, ex.data) != 0)
                        std::memset(ex.data, 0xFF, sizeof ex.data);
                } else {
                    std::memset(ex.data, 0xFF, sizeof ex.data);
                }
                ex.checksum = exchange_checksum(ex);
                next = 6;
            }
            break;
        case 6: reply = 0x5C; next = 7; break;
        case 7: reply = 0x5D; next = 8; break;
        case 8:
            reply = (model && high) ? 0xFF : ex.sector_msb;
            next = 9;
            break;
        case 9:
            if (model && high) {
                reply = 0xFF;
                ack = false;
                next = 23;
            } else {
                reply = ex.sector_lsb;
                next = 10;
            }
            break;
        case 10:
            reply = ex.data[ex.data_idx & 127];
            card_data_writes_arm(reply, 10, ex.data_idx, g_mc_slot);
            if (++ex.data_idx >= 128) next = 11;
            break;
        case 11: reply = ex.checksum; next = 12; break;
        case 12:
            reply = high ? 0xFF : 0x47;
            ack = false;
            next = model ? 23 : 0;
            ++g_mc_count.read_done;
            card_read_summary_record(g_mc_slot, ex.cmd, ex.sector, ex.checksum, ex.data_idx,
                                     ex.data);
            break;
        case 13:
            ex.data[0] = byte;
            ex.data_idx = 1;
            reply = ex.sector_lsb;
            next = 14;
            break;
        case 14:
            reply = model ? ex.data[(ex.data_idx - 1) & 127] : 0x00;
            ex.data[ex.data_idx & 127] = byte;
            if (++ex.data_idx >= 128) next = 15;
            break;
        case 15: {
            reply = model ? ex.data[127] : 0x00;
            const bool match = byte == exchange_checksum(ex);
            if (high) {
                ex.checksum = 0xFF;
            } else if (!match) {
                ex.checksum = 0x4E;
            } else {
                ex.checksum = model ? 0x47 : commit_write(ex);
            }
            next = 16;
            break;
        }
        case 16: reply = 0x5C; next = 17; break;
        case 17:
            reply = 0x5D;
            if (model && ex.checksum == 0x47) {
                ex.checksum = commit_write(ex);
                ex.flag = 0x00;
            }
            next = 18;
            break;
        case 18:
            reply = ex.checksum;
            ack = false;
            if (!model) ex.flag = 0x00;
            next = model ? 23 : 0;
            break;
        case 19: reply = 0x04; next = 20; break;
        case 20: reply = 0x00; next = 21; break;
        case 21: reply = 0x00; next = 22; break;
        case 22: reply = 0x80; ack = false; next = 0; break;
        case 23: reply = 0xFF; ack = false; break;
        default:
            reply = 0xFF;
            ack = false;
            next = 0;
            break;
    }
    ex.state = next;
    if (static_cast<uint32_t>(next) > g_mc_count.max_state)
        g_mc_count.max_state = static_cast<uint32_t>(next);
    g_port.rx_data = reply;
    if (ack) g_port.stat |= kStatAck;
}

}  // namespace sio_detail
