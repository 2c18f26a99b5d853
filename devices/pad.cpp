// The two controller ports: host-written pad state, the byte protocol of
// digital pads, DualShock, JogCon, NeGcon, mouse and GunCon, and the motor
// outputs the game drives.
#include <algorithm>
#include <cstring>

#include "devices/sio.h"
#include "devices/sio_internal.h"
#include "devices/sio_services.h"

namespace sio_detail {
PadPorts g_pad;
int32_t g_pad_legacy_cfg = 0;
}  // namespace sio_detail

using namespace sio_detail;

namespace {

bool valid_port(int port) { return port == 0 || port == 1; }

void clear_motors(int l) {
    g_pad.rumble_small[l] = 0;
    g_pad.rumble_large[l] = 0;
}

// Leaving or entering NeGcon mode drops the configuration the game made.
void clear_config(int l) {
    g_pad.in_config[l] = 0;
    g_pad.mode_locked[l] = 0;
    std::memset(g_pad.rumble_map[l], 0xFF, 6);
    clear_motors(l);
}

// Type change shared by the host setters and queued requests.
void change_type(int l, uint8_t type) {
    const uint8_t old = g_pad.analog[l];
    if (type != old) pad_clear_jogcon(l);
    if ((old == 3) != (type == 3)) clear_config(l);
    g_pad.analog[l] = type;
    if (type == 1 || type == 2) g_pad.analog_device[l] = type;
}

void store_sticks(int l, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
    g_pad.stick[l][0] = lx;
    g_pad.stick[l][1] = ly;
    g_pad.stick[l][2] = rx;
    g_pad.stick[l][3] = ry;
}

void apply_request(int l) {
    PadPorts& p = g_pad;
    const int8_t req = p.type_req[l];
    if (req == -1) return;
    if (req == -2) {
        p.type_req[l] = -1;
        if (p.mode_locked[l]) return;
        const uint8_t old = p.analog[l];
        const uint8_t next = old == 0 ? 1 : 0;
        if (old == 2 || old == 3) clear_config(l);
        pad_clear_jogcon(l);
        p.analog[l] = next;
        if (next == 1) p.analog_device[l] = 1;
        return;
    }
    const uint8_t type = static_cast<uint8_t>(req);
    const bool crosses_negcon = (p.analog[l] == 3) != (type == 3);
    if (!p.in_config[l] && (!p.mode_locked[l] || crosses_negcon)) {
        change_type(l, type);
        p.type_req[l] = -1;
    }
}

uint8_t controller_id(int l) {
    static const uint8_t kIds[4] = {0x41, 0x73, 0xE3, 0x23};
    return g_pad.in_config[l] ? 0xF3 : kIds[g_pad.analog[l] & 3];
}

void set_reply(std::initializer_list<uint8_t> bytes) {
    g_pad.response_len = static_cast<uint8_t>(std::min<size_t>(bytes.size(), 8));
    std::copy_n(bytes.begin(), g_pad.response_len, g_pad.response);
}

void fill_poll(int l) {
    PadPorts& p = g_pad;
    const uint16_t b = debug_server_update_poll(l, p.buttons[l]);
    const uint8_t lo = static_cast<uint8_t>(b), hi = static_cast<uint8_t>(b >> 8);
    const uint8_t* st = p.stick[l];
    if (p.analog[l] == 3) {
        set_reply({0x23, 0x5A, lo, hi, st[0], p.negcon_analog[l][0], p.negcon_analog[l][1],
                   p.negcon_analog[l][2]});
    } else if (p.analog[l] == 2) {
        const int8_t steer = static_cast<int8_t>(st[0] - 0x80);
        const int16_t steer16 = steer;
        const uint8_t turn = steer > p.jogcon_last_steering[l]   ? 1
                             : steer < p.jogcon_last_steering[l] ? 2
                                                                  : 0;
        p.jogcon_last_steering[l] = steer;
        set_reply({controller_id(l), 0x5A, lo, hi, static_cast<uint8_t>(steer16),
                   static_cast<uint8_t>(static_cast<uint16_t>(steer16) >> 8),
                   static_cast<uint8_t>((p.jogcon_motor_command[l] << 4) | turn), 0x00});
    } else if (p.analog[l] == 0 && !p.in_config[l]) {
        set_reply({controller_id(l), 0x5A, lo, hi});
    } else {
        set_reply({controller_id(l), 0x5A, lo, hi, st[2], st[3], st[0], st[1]});
    }
}

// Fills the reply of a controller's command byte; false ends the exchange
// with the reply byte given in *end_reply.
bool controller_command(int l, uint8_t cmd, uint8_t* end_reply) {
    PadPorts& p = g_pad;
    *end_reply = 0xFF;
    if (p.analog[l] == 3) {
        if (cmd == 0x42) {
            fill_poll(l);
            return true;
        }
        *end_reply = 0x23;
        return false;
    }
    if (!p.supports_config[l] && cmd != 0x42) {
        if (p.analog[l] == 0 && !pad_ack_model() && !g_opt.pin_f_commands) *end_reply = 0x41;
        return false;
    }
    if (cmd == 0x42) {
        fill_poll(l);
        return true;
    }
    const bool jog = p.analog[l] == 2;
    const uint8_t a = p.analog[l] != 0 ? 1 : 0;
    if (g_pad_legacy_cfg) {
        switch (cmd) {
            case 0x43: set_reply({0xF3, 0x5A, 0, 0, 0, 0, 0, 0}); return true;
            case 0x45:
                if (jog) set_reply({0xF3, 0x5A, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00});
                else set_reply({0xF3, 0x5A, 0x01, 0x02, a, 0x02, 0x01, 0x00});
                return true;
            case 0x46: set_reply({0xF3, 0x5A, 0, 0, 0x01, 0x02, 0x00, 0x0A}); return true;
            case 0x47: set_reply({0xF3, 0x5A, 0, 0, 0x02, 0x00, 0x01, 0x00}); return true;
            case 0x4C: set_reply({0xF3, 0x5A, 0, 0, 0x00, 0x04, 0x00, 0x00}); return true;
            case 0x4D: set_reply({0xF3, 0x5A, 0, 0, 0, 0, 0, 0}); return true;
            default: return false;
        }
    }
    if (p.in_config[l]) {
        switch (cmd) {
            case 0x43:
            case 0x44:
            case 0x4F: set_reply({0xF3, 0x5A, 0, 0, 0, 0, 0, 0}); return true;
            case 0x45:
                if (jog) set_reply({0xF3, 0x5A, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00});
                else set_reply({0xF3, 0x5A, 0x01, 0x02, a, 0x02, 0x01, 0x00});
                return true;
            case 0x46:
                if (jog) set_reply({0xF3, 0x5A, 0, 0, 0, 0, 0, 0});
                else set_reply({0xF3, 0x5A, 0, 0, 0x01, 0x02, 0x00, 0x0A});
                return true;
            case 0x47: set_reply({0xF3, 0x5A, 0, 0, 0x02, 0x00, 0x01, 0x00}); return true;
            case 0x4C:
                if (jog) set_reply({0xF3, 0x5A, 0, 0, 0, 0, 0, 0});
                else set_reply({0xF3, 0x5A, 0, 0, 0x00, 0x04, 0x00, 0x00});
                return true;
            case 0x4D: {
                const uint8_t* m = p.rumble_map[l];
                set_reply({0xF3, 0x5A, m[0], m[1], m[2], m[3], m[4], m[5]});
                return true;
            }
            default: return false;
        }
    }
    if (cmd == 0x43) {
        fill_poll(l);
        return true;
    }
    if ((cmd >= 0x44 && cmd <= 0x47) || cmd == 0x4C || cmd == 0x4D) *end_reply = controller_id(l);
    return false;
}

void send(uint8_t reply, bool ack) {
    g_port.rx_data = reply;
    if (ack) g_port.stat |= kStatAck;
}

void end_exchange(uint8_t reply) {
    pad_protocol_idle();
    send(reply, false);
}

void command_byte(uint8_t cmd) {
    PadPorts& p = g_pad;
    const int l = p.active_logical;
    p.response_idx = 1;
    p.current_cmd = cmd;
    if (l < 0 || l > 1 || !(p.connected & (1u << l))) {
        end_exchange(0xFF);
        return;
    }
    const uint8_t kind = p.device_kind[l];
    if (kind == 3 || kind == 2) {
        if (cmd != 0x42) {
            end_exchange(0xFF);
            return;
        }
        const uint8_t* d = kind == 3 ? p.guncon_data[l] : p.negcon_data[l];
        set_reply({static_cast<uint8_t>(kind == 3 ? 0x63 : 0x23), 0x5A, d[0], d[1], d[2], d[3],
                   d[4], d[5]});
    } else if (kind == 1) {
        if (cmd != 0x42) {
            end_exchange(0xFF);
            return;
        }
        const int dx = std::clamp<int>(p.mouse_motion[l][0], -128, 127);
        const int dy = std::clamp<int>(p.mouse_motion[l][1], -128, 127);
        p.mouse_motion[l][0] = static_cast<int16_t>(p.mouse_motion[l][0] - dx);
        p.mouse_motion[l][1] = static_cast<int16_t>(p.mouse_motion[l][1] - dy);
        const uint8_t buttons = static_cast<uint8_t>(0xF0 | ((p.mouse_buttons[l] & 1) ? 0 : 0x08) |
                                                     ((p.mouse_buttons[l] & 2) ? 0 : 0x04));
        set_reply({0x12, 0x5A, 0xFF, buttons, static_cast<uint8_t>(dx), static_cast<uint8_t>(dy)});
    } else {
        uint8_t end_reply = 0xFF;
        if (!controller_command(l, cmd, &end_reply)) {
            end_exchange(end_reply);
            return;
        }
    }
    p.state = 2;
    send(p.response[0], p.response_len > 1);
}

void jogcon_patch(uint8_t byte) {
    PadPorts& p = g_pad;
    uint8_t* r = p.response;
    switch (p.current_cmd) {
        case 0x46:
            if (byte == 0x01) std::memcpy(r + 3, "\x00\x01\x01\x01\x14", 5);
            else if (byte == 0x00) std::memcpy(r + 3, "\x00\x01\x02\x00\x0A", 5);
            break;
        case 0x47:
            if (byte != 0) std::memset(r + 3, 0, 5);
            break;
        case 0x4C:
            if (byte == 0x01) r[4] = 0x03;
            else if (byte == 0x00) r[5] = 0x04;
            break;
        default: break;
    }
}

void reply_byte(uint8_t byte) {
    PadPorts& p = g_pad;
    const int l = p.active_logical;
    const int d = p.response_idx;
    const uint8_t cmd = p.current_cmd;
    const bool controller = p.device_kind[l] == 0;
    if (controller) {
        const uint8_t type = p.analog[l];
        if (d == 2 && type == 2) jogcon_patch(byte);
        if (cmd == 0x42 && d >= 2 && d <= 7 && type != 3) {
            const uint8_t m = p.rumble_map[l][d - 2];
            if (type == 2 && m == 0) {
                p.jogcon_motor_command[l] = byte >> 4;
                p.jogcon_motor_strength[l] = byte & 0x0F;
            } else if (m == 0) {
                p.rumble_small[l] = byte;
            } else if (m == 1) {
                p.rumble_large[l] = byte;
            }
        }
        if (cmd == 0x4D && d >= 2 && d <= 7) p.rumble_map[l][d - 2] = byte;
        if (!g_pad_legacy_cfg) {
            if (cmd == 0x43 && d == 2) p.in_config[l] = byte == 0x01;
            if (cmd == 0x44 && d == 2) {
                p.analog[l] = byte == 0x01 ? p.analog_device[l] : 0;
                p.type_req[l] = -1;
            }
            if (cmd == 0x44 && d == 3) {
                if (byte == 0x02) p.mode_locked[l] = 0;
                else if (byte == 0x03) p.mode_locked[l] = 1;
            }
            if (d == 2 && type <= 1 && byte != 0 && (cmd == 0x46 || cmd == 0x47 || cmd == 0x4C)) {
                uint8_t* r = p.response;
                if (cmd == 0x46 && byte == 0x01) std::memcpy(r + 3, "\x00\x01\x01\x01\x14", 5);
                else if (cmd == 0x4C && byte == 0x01) std::memcpy(r + 3, "\x00\x00\x07\x00\x00", 5);
                else std::memset(r + 3, 0, 5);
            }
        }
    }
    if (d >= p.response_len) {
        end_exchange(0xFF);
        return;
    }
    const uint8_t reply = p.response[d];
    p.response_idx = static_cast<uint8_t>(d + 1);
    if (p.response_idx >= p.response_len) {
        end_exchange(reply);
        return;
    }
    send(reply, true);
}

}  // namespace

namespace sio_detail {

void pad_clear_jogcon(int l) {
    g_pad.jogcon_last_steering[l] = 0;
    g_pad.jogcon_motor_command[l] = 0;
    g_pad.jogcon_motor_strength[l] = 0;
}

void pad_protocol_idle() {
    g_pad.state = 0;
    g_pad.active_logical = -1;
    g_pad.current_cmd = 0;
    g_pad.response_idx = 0;
    g_pad.response_len = 0;
    std::memset(g_pad.response, 0, sizeof g_pad.response);
}

// Reset values; the port device kinds survive a port reset.
void pad_reset_all() {
    uint8_t kinds[2] = {g_pad.device_kind[0], g_pad.device_kind[1]};
    g_pad = PadPorts{};
    g_pad.device_kind[0] = kinds[0];
    g_pad.device_kind[1] = kinds[1];
}

void pad_sample_mode_button(int l) {
    if (l < 0 || l > 1) return;
    if (g_pad.mode_button[l] && !g_pad.mode_previous[l] && !g_pad.mode_locked[l])
        g_pad.analog[l] ^= 1;
    g_pad.mode_previous[l] = g_pad.mode_button[l];
}

void pad_process_byte(uint8_t byte) {
    PadPorts& p = g_pad;
    g_port.stat |= kStatTxReady | kStatRxReady | kStatTxDone;
    switch (p.state) {
        case 0: {
            apply_request(0);
            apply_request(1);
            const int l = ctrl_port(g_port.ctrl) ^ (g_opt.pads_swapped & 1);
            if (byte == 0x01 && (p.connected & (1u << l))) {
                p.state = 1;
                p.active_logical = l;
                uint8_t reply = 0xFF;
                if (p.power_on_first[l]) {
                    reply = 0x00;
                    p.power_on_first[l] = 0;
                }
                send(reply, true);
            } else {
                send(0xFF, false);
            }
            break;
        }
        case 1: command_byte(byte); break;
        default:
            // A restored exchange whose port no pad sits on ends here.
            if (p.active_logical < 0 || p.active_logical > 1) end_exchange(0xFF);
            else reply_byte(byte);
            break;
    }
}

}  // namespace sio_detail

extern "C" {

void sio_connect_pad(int port) {
    if (valid_port(port)) g_pad.connected |= static_cast<uint8_t>(1u << port);
}

void sio_set_pad_connected(int port, int on) {
    if (!valid_port(port)) return;
    if (on) {
        g_pad.connected |= static_cast<uint8_t>(1u << port);
    } else {
        g_pad.connected &= static_cast<uint8_t>(~(1u << port));
        clear_motors(port);
        pad_clear_jogcon(port);
    }
}

int sio_get_pad_connected(int port) {
    return valid_port(port) ? (g_pad.connected >> port) & 1 : 0;
}

void sio_set_pad_state(uint16_t buttons) { g_pad.buttons[0] = buttons; }
void sio_set_pad_state_slot(int port, uint16_t buttons) {
    if (valid_port(port)) g_pad.buttons[port] = buttons;
}
uint16_t sio_get_pad_buttons(void) { return g_pad.buttons[0]; }
uint16_t sio_get_pad_buttons_slot(int port) {
    return valid_port(port) ? g_pad.buttons[port] : 0xFFFF;
}

void sio_set_pad_sticks(int port, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
    if (valid_port(port)) store_sticks(port, lx, ly, rx, ry);
}

void sio_get_pad_sticks(int port, uint8_t out[4]) {
    if (!out) return;
    if (valid_port(port)) std::memcpy(out, g_pad.stick[port], 4);
    else std::memset(out, 0x80, 4);
}

void sio_set_pad_negcon(int port, uint8_t i, uint8_t ii, uint8_t l) {
    if (!valid_port(port)) return;
    g_pad.negcon_analog[port][0] = i;
    g_pad.negcon_analog[port][1] = ii;
    g_pad.negcon_analog[port][2] = l;
}

void sio_get_pad_negcon(int port, uint8_t out[3]) {
    if (!out) return;
    if (valid_port(port)) std::memcpy(out, g_pad.negcon_analog[port], 3);
    else std::memset(out, 0, 3);
}

void sio_set_pad_analog(int port, int analog, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
    if (!valid_port(port)) return;
    const uint8_t type = analog ? 1 : 0;
    if (type != g_pad.analog[port]) {
        pad_clear_jogcon(port);
        if (g_pad.analog[port] == 3) clear_config(port);
    }
    g_pad.analog[port] = type;
    if (analog) g_pad.analog_device[port] = 1;
    g_pad.type_req[port] = -1;
    store_sticks(port, lx, ly, rx, ry);
}

void sio_set_pad_type(int port, int type, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
    if (!valid_port(port)) return;
    if (type == 2) g_pad.supports_config[port] = 1;
    change_type(port, static_cast<uint8_t>(type >= 0 && type < 4 ? type : 0));
    g_pad.type_req[port] = -1;
    store_sticks(port, lx, ly, rx, ry);
}

void sio_request_pad_type(int port, int type) {
    if (!valid_port(port)) return;
    if (type == 2) g_pad.supports_config[port] = 1;
    const uint8_t t = static_cast<uint8_t>(type >= 0 && type < 4 ? type : 0);
    g_pad.type_req[port] = t == g_pad.analog[port] ? -1 : static_cast<int8_t>(t);
}

int sio_toggle_pad_mode(int port) {
    if (!valid_port(port)) return 0;
    PadPorts& p = g_pad;
    if (!((p.connected >> port) & 1) || !p.supports_config[port] || p.mode_locked[port] ||
        p.analog_device[port] != 1 || p.analog[port] > 1)
        return 0;
    p.type_req[port] = p.type_req[port] == -2 ? -1 : -2;
    return 1;
}

void sio_reset_dualshock(int port) {
    if (!valid_port(port)) return;
    PadPorts& p = g_pad;
    p.analog_device[port] = 1;
    p.supports_config[port] = 1;
    p.analog[port] = 0;
    p.in_config[port] = 0;
    p.mode_locked[port] = 0;
    p.mode_button[port] = 0;
    p.mode_previous[port] = 0;
    std::memset(p.rumble_map[port], 0xFF, 6);
    clear_motors(port);
    std::memset(p.negcon_analog[port], 0, 3);
    pad_clear_jogcon(port);
    p.buttons[port] = 0xFFFF;
    store_sticks(port, 0x80, 0x80, 0x80, 0x80);
    p.type_req[port] = -1;
}

void sio_set_pad_config_capable(int port, int on) {
    if (!valid_port(port)) return;
    g_pad.supports_config[port] = on ? 1 : 0;
    if (!on) {
        g_pad.in_config[port] = 0;
        clear_motors(port);
    }
}

int sio_get_pad_config_capable(int port) { return valid_port(port) ? g_pad.supports_config[port] : 0; }
int sio_get_pad_mode_locked(int port) { return valid_port(port) ? g_pad.mode_locked[port] : 0; }
int sio_get_pad_config_mode(int port) { return valid_port(port) ? g_pad.in_config[port] : 0; }
int sio_get_pad_analog(int port) { return valid_port(port) ? g_pad.analog[port] : 0; }
int sio_get_port_device(int port) { return valid_port(port) ? g_pad.device_kind[port] : 0; }

uint8_t sio_get_pad_rumble(int port, uint8_t* small_motor, uint8_t* large_motor) {
    const bool on = valid_port(port) && ((g_pad.connected >> port) & 1);
    const uint8_t s = on ? g_pad.rumble_small[port] : 0;
    const uint8_t l = on ? g_pad.rumble_large[port] : 0;
    if (small_motor) *small_motor = s;
    if (large_motor) *large_motor = l;
    return s;
}

uint8_t sio_get_pad_jogcon_motor(int port, uint8_t* command, uint8_t* strength) {
    const bool on = valid_port(port) && ((g_pad.connected >> port) & 1) && g_pad.analog[port] == 2;
    const uint8_t c = on ? g_pad.jogcon_motor_command[port] : 0;
    const uint8_t s = on ? g_pad.jogcon_motor_strength[port] : 0;
    if (command) *command = c;
    if (strength) *strength = s;
    return c;
}

void sio_set_port_device(int port, int kind) {
    if (!valid_port(port)) return;
    const uint8_t k = static_cast<uint8_t>(kind >= 1 && kind <= 3 ? kind : 0);
    PadPorts& p = g_pad;
    if (k == p.device_kind[port]) return;
    p.device_kind[port] = k;
    const PadPorts fresh{};
    p.mouse_motion[port][0] = p.mouse_motion[port][1] = 0;
    p.mouse_buttons[port] = 0;
    std::memcpy(p.negcon_data[port], fresh.negcon_data[port], 6);
    std::memcpy(p.guncon_data[port], fresh.guncon_data[port], 6);
    p.type_req[port] = -1;
    clear_config(port);
}

void sio_mouse_add_motion(int port, int dx, int dy) {
    if (!valid_port(port) || g_pad.device_kind[port] != 1) return;
    int16_t* m = g_pad.mouse_motion[port];
    m[0] = static_cast<int16_t>(std::clamp(m[0] + dx, -1024, 1024));
    m[1] = static_cast<int16_t>(std::clamp(m[1] + dy, -1024, 1024));
}

void sio_set_mouse_buttons(int port, int left, int right) {
    if (!valid_port(port) || g_pad.device_kind[port] != 1) return;
    g_pad.mouse_buttons[port] = static_cast<uint8_t>((left ? 1 : 0) | (right ? 2 : 0));
}

void sio_mouse_clear_motion(int port) {
    if (!valid_port(port)) return;
    g_pad.mouse_motion[port][0] = g_pad.mouse_motion[port][1] = 0;
}

void sio_set_negcon_state(int port, uint16_t buttons, uint8_t twist, uint8_t i, uint8_t ii,
                          uint8_t l) {
    if (!valid_port(port) || g_pad.device_kind[port] != 2) return;
    uint8_t* d = g_pad.negcon_data[port];
    d[0] = static_cast<uint8_t>(buttons | 0x07);
    d[1] = static_cast<uint8_t>((buttons >> 8) | 0xC7);
    d[2] = twist;
    d[3] = i;
    d[4] = ii;
    d[5] = l;
}

void sio_get_negcon_state(int port, uint8_t out[6]) {
    if (!out) return;
    if (valid_port(port)) std::memcpy(out, g_pad.negcon_data[port], 6);
    else std::memset(out, 0, 6);
}

void sio_set_guncon_state(int port, uint16_t buttons, uint16_t x, uint16_t y) {
    if (!valid_port(port) || g_pad.device_kind[port] != 3) return;
    uint8_t* d = g_pad.guncon_data[port];
    d[0] = static_cast<uint8_t>(buttons | 0xF7);
    d[1] = static_cast<uint8_t>((buttons >> 8) | 0x9F);
    d[2] = static_cast<uint8_t>(x);
    d[3] = static_cast<uint8_t>(x >> 8);
    d[4] = static_cast<uint8_t>(y);
    d[5] = static_cast<uint8_t>(y >> 8);
}

void sio_set_pad_mode_button(int port, int pressed) {
    if (!valid_port(port) || !g_opt.pad_mode_model) return;
    g_pad.mode_button[port] = pressed ? 1 : 0;
    if (!g_opt.pad_mode_on_input) return;
    const int sel_port = ctrl_port(g_port.ctrl) ^ (g_opt.pads_swapped & 1);
    if ((g_port.ctrl & kCtrlSelect) && sel_port == port) return;
    pad_sample_mode_button(port);
}

int sio_get_pad_mode_button(int port) { return valid_port(port) ? g_pad.mode_button[port] : 0; }

void sio_netplay_canonicalize_session_pads(int) {
    PadPorts& p = g_pad;
    g_opt.pads_swapped = 0;
    pad_protocol_idle();
    if (g_port.active_device == 1) g_port.active_device = 0;
    const PadPorts fresh{};
    for (int l = 0; l < 2; ++l) {
        if (p.device_kind[l] != 0) {
            p.device_kind[l] = 0;
            p.mouse_motion[l][0] = p.mouse_motion[l][1] = 0;
            p.mouse_buttons[l] = 0;
            std::memcpy(p.negcon_data[l], fresh.negcon_data[l], 6);
            std::memcpy(p.guncon_data[l], fresh.guncon_data[l], 6);
        }
        if (p.analog[l] != 0) pad_clear_jogcon(l);
        p.analog[l] = 0;
        store_sticks(l, 0x80, 0x80, 0x80, 0x80);
        p.buttons[l] = 0xFFFF;
        p.supports_config[l] = 1;
        p.analog_device[l] = 1;
        p.type_req[l] = -1;
        clear_config(l);
    }
    p.connected = 3;
}

}  // extern "C"
