// Pad byte protocol: one table of exchanges per pad type and command, driven
// through the serial port exactly as the guest's pad driver does.
#include <gtest/gtest.h>

#include <ostream>

#include <functional>
#include <string>
#include <vector>

#include "devices/sio.h"
#include "sio_test_util.h"

namespace pad_protocol_test {

using namespace sio_test;

namespace {

struct Step {
    int port;
    std::vector<uint8_t> send;
    std::vector<uint8_t> expect;
    std::string acks;  // 'A' acknowledged, '-' not, one per byte
};

struct PadCase {
    const char* name;
    std::function<void()> setup;
    std::vector<Step> steps;
    std::function<void()> check;
};

void PrintTo(const PadCase& c, std::ostream* os) { *os << c.name; }

std::string ack_string(const std::vector<Reply>& r) {
    std::string s;
    for (const Reply& x : r) s += x.ack ? 'A' : '-';
    return s;
}

void connect_digital(int port, uint16_t buttons) {
    sio_connect_pad(port);
    sio_set_pad_state_slot(port, buttons);
}

void connect_analog(int port) {
    sio_connect_pad(port);
    sio_set_pad_analog(port, 1, 0x11, 0x22, 0x33, 0x44);
    sio_set_pad_state_slot(port, 0xBEEF);
}

const std::vector<uint8_t> kEnterConfig = {0x01, 0x43, 0x00, 0x01, 0x00};
const std::vector<uint8_t> kLeaveConfig = {0x01, 0x43, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
const std::vector<uint8_t> kLeaveConfigDigital = {0xFF, 0xF3, 0x5A, 0, 0, 0, 0, 0, 0};

std::vector<PadCase> pad_cases() {
    return {
        {"EmptyPortNeverAnswers", [] {}, {{0, {0x01, 0x42}, {0xFF, 0xFF}, "--"}}, [] {}},
        {"DigitalPoll",
         [] { connect_digital(0, 0x7FFE); },
         {{0, {0x01, 0x42, 0x00, 0x00, 0x00}, {0xFF, 0x41, 0x5A, 0xFE, 0x7F}, "AAAA-"}},
         [] {}},
        {"DigitalPollOnSecondPort",
         [] { connect_digital(1, 0xFFF0); },
         {{1, {0x01, 0x42, 0x00, 0x00, 0x00}, {0xFF, 0x41, 0x5A, 0xF0, 0xFF}, "AAAA-"},
          {0, {0x01, 0x42}, {0xFF, 0xFF}, "--"}},
         [] {}},
        {"AnalogPollSendsRightStickFirst",
         [] { connect_analog(0); },
         {{0,
           {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0},
           {0xFF, 0x73, 0x5A, 0xEF, 0xBE, 0x33, 0x44, 0x11, 0x22},
           "AAAAAAAA-"}},
         [] {}},
        {"ConfigEnterPollAndLeave",
         [] { connect_digital(0, 0xFFFF); },
         {{0, kEnterConfig, {0xFF, 0x41, 0x5A, 0xFF, 0xFF}, "AAAA-"},
          {0, {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0}, {0xFF, 0xF3, 0x5A, 0xFF, 0xFF, 0x80, 0x80, 0x80, 0x80},
           "AAAAAAAA-"},
          {0, kLeaveConfig, kLeaveConfigDigital, "AAAAAAAA-"},
          {0, {0x01, 0x42, 0, 0, 0}, {0xFF, 0x41, 0x5A, 0xFF, 0xFF}, "AAAA-"}},
         [] { EXPECT_EQ(sio_get_pad_config_mode(0), 0); }},
        {"SetModeAnalogAndLock",
         [] { connect_digital(0, 0xFFFF); },
         {{0, kEnterConfig, {0xFF, 0x41, 0x5A, 0xFF, 0xFF}, "AAAA-"},
          {0, {0x01, 0x44, 0x00, 0x01, 0x03, 0, 0, 0, 0}, {0xFF, 0xF3, 0x5A, 0, 0, 0, 0, 0, 0},
           "AAAAAAAA-"},
          {0, kLeaveConfig, kLeaveConfigDigital, "AAAAAAAA-"},
          {0, {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0}, {0xFF, 0x73, 0x5A, 0xFF, 0xFF, 0x80, 0x80, 0x80, 0x80},
           "AAAAAAAA-"}},
         [] {
             EXPECT_EQ(sio_get_pad_analog(0), 1);
             EXPECT_EQ(sio_get_pad_mode_locked(0), 1);
             EXPECT_EQ(sio_toggle_pad_mode(0), 0);
         }},
        {"StatusAndActuatorQueriesInConfig",
         [] { connect_analog(0); },
         {{0, kEnterConfig, {0xFF, 0x73, 0x5A, 0xEF, 0xBE}, "AAAAA"},
          {0, {0x01, 0x45, 0, 0, 0, 0, 0, 0, 0}, {0xFF, 0xF3, 0x5A, 0x01, 0x02, 0x01, 0x02, 0x01, 0x00},
           "AAAAAAAA-"},
          {0, {0x01, 0x46, 0, 0, 0, 0, 0, 0, 0}, {0xFF, 0xF3, 0x5A, 0, 0, 0x01, 0x02, 0x00, 0x0A},
           "AAAAAAAA-"},
          {0, {0x01, 0x46, 0, 0x01, 0, 0, 0, 0, 0}, {0xFF, 0xF3, 0x5A, 0, 0, 0x01, 0x01, 0x01, 0x14},
           "AAAAAAAA-"},
          {0, {0x01, 0x4C, 0, 0x01, 0, 0, 0, 0, 0}, {0xFF, 0xF3, 0x5A, 0, 0, 0, 0x07, 0, 0},
           "AAAAAAAA-"},
          {0, {0x01, 0x47, 0, 0, 0, 0, 0, 0, 0}, {0xFF, 0xF3, 0x5A, 0, 0, 0x02, 0, 0x01, 0},
           "AAAAAAAA-"},
          {0, {0x01, 0x40}, {0xFF, 0xFF}, "A-"}},
         [] {}},
        {"RumbleMappingDrivesMotors",
         [] { connect_analog(0); },
         {{0, kEnterConfig, {0xFF, 0x73, 0x5A, 0xEF, 0xBE}, "AAAAA"},
          {0, {0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF},
           {0xFF, 0xF3, 0x5A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "AAAAAAAA-"},
          {0, {0x01, 0x4D, 0, 0, 0, 0, 0, 0, 0}, {0xFF, 0xF3, 0x5A, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF},
           "AAAAAAAA-"},
          {0, {0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF},
           {0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "AAAAAAAA-"},
          {0, kLeaveConfig, {0xFF, 0xF3, 0x5A, 0, 0, 0, 0, 0, 0}, "AAAAAAAA-"},
          {0, {0x01, 0x42, 0x00, 0xFF, 0x80}, {0xFF, 0x73, 0x5A, 0xEF, 0xBE}, "AAAAA"}},
         [] {
             uint8_t small = 0, large = 0;
             EXPECT_EQ(sio_get_pad_rumble(0, &small, &large), 0xFF);
             EXPECT_EQ(small, 0xFF);
             EXPECT_EQ(large, 0x80);
             sio_set_pad_connected(0, 0);
             EXPECT_EQ(sio_get_pad_rumble(0, &small, &large), 0);
             EXPECT_EQ(large, 0);
         }},
        {"ConfigCommandsOutsideConfigEndWithId",
         [] { connect_analog(0); },
         {{0, {0x01, 0x45, 0x00}, {0xFF, 0x73, 0xFF}, "A--"},
          {0, {0x01, 0x4D, 0x00}, {0xFF, 0x73, 0xFF}, "A--"}},
         [] {}},
        {"PadWithoutConfigAnswersDigitalId",
         [] {
             connect_digital(0, 0xFFFF);
             sio_set_pad_config_capable(0, 0);
         },
         {{0, {0x01, 0x43, 0x00}, {0xFF, 0x41, 0xFF}, "A--"}},
         [] { EXPECT_EQ(sio_get_pad_config_mode(0), 0); }},
        {"LegacyConfigRepliesAndNeverEnters",
         [] {
             connect_digital(0, 0xFFFF);
             sio_set_legacy_cfg(1);
         },
         {{0, kEnterConfig, {0xFF, 0xF3, 0x5A, 0x00, 0x00}, "AAAAA"},
          {0, {0x01, 0x4C, 0, 0, 0, 0, 0, 0, 0}, {0xFF, 0xF3, 0x5A, 0, 0, 0, 0x04, 0, 0}, "AAAAAAAA-"},
          {0, {0x01, 0x42, 0, 0, 0}, {0xFF, 0x41, 0x5A, 0xFF, 0xFF}, "AAAA-"}},
         [] {
             EXPECT_EQ(sio_get_pad_config_mode(0), 0);
             sio_set_legacy_cfg(0);
         }},
        {"SwappedPadsAnswerWithOtherLogicalPad",
         [] {
             connect_digital(0, 0xAAAA);
             connect_digital(1, 0x5555);
             sio_set_pads_swapped(1);
         },
         {{0, {0x01, 0x42, 0, 0, 0}, {0xFF, 0x41, 0x5A, 0x55, 0x55}, "AAAA-"},
          {1, {0x01, 0x42, 0, 0, 0}, {0xFF, 0x41, 0x5A, 0xAA, 0xAA}, "AAAA-"}},
         [] { sio_set_pads_swapped(0); }},
        {"MouseMotionSpreadsOverPolls",
         [] {
             sio_connect_pad(0);
             sio_set_port_device(0, 1);
             sio_mouse_add_motion(0, 300, -5);
             sio_set_mouse_buttons(0, 1, 0);
         },
         {{0, {0x01, 0x42, 0, 0, 0, 0, 0}, {0xFF, 0x12, 0x5A, 0xFF, 0xF4, 0x7F, 0xFB}, "AAAAAA-"},
          {0, {0x01, 0x42, 0, 0, 0, 0, 0}, {0xFF, 0x12, 0x5A, 0xFF, 0xF4, 0x7F, 0x00}, "AAAAAA-"},
          {0, {0x01, 0x42, 0, 0, 0, 0, 0}, {0xFF, 0x12, 0x5A, 0xFF, 0xF4, 0x2E, 0x00}, "AAAAAA-"},
          {0, {0x01, 0x43}, {0xFF, 0xFF}, "A-"}},
         [] { sio_set_port_device(0, 0); }},
        {"NegconAndGunconDevices",
         [] {
             sio_connect_pad(0);
             sio_connect_pad(1);
             sio_set_port_device(0, 2);
             sio_set_negcon_state(0, 0x0000, 0x90, 1, 2, 3);
             sio_set_port_device(1, 3);
             sio_set_guncon_state(1, 0x0000, 0x0123, 0x0045);
         },
         {{0, {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0}, {0xFF, 0x23, 0x5A, 0x07, 0xC7, 0x90, 1, 2, 3},
           "AAAAAAAA-"},
          {1, {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0}, {0xFF, 0x63, 0x5A, 0xF7, 0x9F, 0x23, 0x01, 0x45, 0x00},
           "AAAAAAAA-"}},
         [] {
             sio_set_port_device(0, 0);
             sio_set_port_device(1, 0);
         }},
        {"JogconPollReportsSteeringAndTurn",
         [] {
             sio_connect_pad(0);
             sio_set_pad_type(0, 2, 0x90, 0x80, 0x80, 0x80);
         },
         {{0, {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0}, {0xFF, 0xE3, 0x5A, 0xFF, 0xFF, 0x10, 0x00, 0x01, 0x00},
           "AAAAAAAA-"},
          {0, {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0}, {0xFF, 0xE3, 0x5A, 0xFF, 0xFF, 0x10, 0x00, 0x00, 0x00},
           "AAAAAAAA-"}},
         [] { EXPECT_EQ(sio_get_pad_config_capable(0), 1); }},
        {"NegconModeAnswersOnlyPolls",
         [] {
             sio_connect_pad(0);
             sio_set_pad_type(0, 3, 0x70, 0x80, 0x80, 0x80);
             sio_set_pad_negcon(0, 9, 8, 7);
         },
         {{0, {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0}, {0xFF, 0x23, 0x5A, 0xFF, 0xFF, 0x70, 9, 8, 7},
           "AAAAAAAA-"},
          {0, {0x01, 0x43, 0x00}, {0xFF, 0x23, 0xFF}, "A--"}},
         [] {}},
        {"TypeRequestTakesEffectAtNextExchange",
         [] {
             connect_digital(0, 0xFFFF);
             sio_request_pad_type(0, 1);
             EXPECT_EQ(sio_get_pad_analog(0), 0);
         },
         {{0, {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0}, {0xFF, 0x73, 0x5A, 0xFF, 0xFF, 0x80, 0x80, 0x80, 0x80},
           "AAAAAAAA-"}},
         [] { EXPECT_EQ(sio_get_pad_analog(0), 1); }},
    };
}

class PadProtocol : public ::testing::TestWithParam<PadCase> {};

TEST_P(PadProtocol, ExchangesMatchTable) {
    sio_init();
    for (int p = 0; p < 2; ++p) {
        sio_set_port_device(p, 0);
        sio_reset_dualshock(p);
        sio_set_pad_connected(p, 0);
    }
    const PadCase& c = GetParam();
    c.setup();
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const Step& s = c.steps[i];
        const auto r = exchange(s.port, s.send);
        EXPECT_EQ(reply_bytes(r), s.expect) << "exchange " << i;
        EXPECT_EQ(ack_string(r), s.acks) << "exchange " << i;
    }
    c.check();
}

INSTANTIATE_TEST_SUITE_P(Table, PadProtocol, ::testing::ValuesIn(pad_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PadHost, TypeRequestRulesAndToggle) {
    sio_init();
    sio_reset_dualshock(0);
    sio_connect_pad(0);
    // A request equal to the current type is dropped at once.
    sio_request_pad_type(0, 0);
    // Locked in analog mode: a toggle is refused; a NeGcon-mode request still applies.
    sio_set_pad_analog(0, 1, 0x80, 0x80, 0x80, 0x80);
    EXPECT_EQ(sio_toggle_pad_mode(0), 1);
    EXPECT_EQ(sio_toggle_pad_mode(0), 1);  // cancels the queued toggle
    exchange(0, {0x01, 0x43, 0x00, 0x01, 0, 0, 0, 0, 0});
    exchange(0, {0x01, 0x44, 0x00, 0x01, 0x03, 0, 0, 0, 0});
    exchange(0, {0x01, 0x43, 0x00, 0x00, 0, 0, 0, 0, 0});
    EXPECT_EQ(sio_get_pad_analog(0), 1);
    EXPECT_EQ(sio_toggle_pad_mode(0), 0);
    sio_request_pad_type(0, 3);
    exchange(0, {0x01, 0x42});
    EXPECT_EQ(sio_get_pad_analog(0), 3);
    EXPECT_EQ(sio_get_pad_mode_locked(0), 0);  // entering NeGcon mode drops the lock
    // Ports other than 0 and 1 are ignored or answer defaults.
    sio_set_pad_state_slot(2, 0x1234);
    EXPECT_EQ(sio_get_pad_buttons_slot(2), 0xFFFF);
    uint8_t sticks[4] = {};
    sio_get_pad_sticks(5, sticks);
    EXPECT_EQ(sticks[0], 0x80);
    EXPECT_EQ(sio_get_pad_analog(7), 0);
}

TEST(PadHost, UnqueuedToggleFlipsDigitalAndAnalog) {
    sio_init();
    sio_reset_dualshock(0);
    sio_connect_pad(0);
    ASSERT_EQ(sio_toggle_pad_mode(0), 1);
    exchange(0, {0x01, 0x42});
    EXPECT_EQ(sio_get_pad_analog(0), 1);
    ASSERT_EQ(sio_toggle_pad_mode(0), 1);
    exchange(0, {0x01, 0x42});
    EXPECT_EQ(sio_get_pad_analog(0), 0);
    sio_set_pad_connected(0, 0);
    EXPECT_EQ(sio_toggle_pad_mode(0), 0);
}

TEST(PadHost, NetplayCanonicalStateIsTheSameFromAnyStart) {
    sio_init();
    sio_set_pads_swapped(1);
    sio_set_port_device(1, 1);
    sio_set_pad_type(0, 2, 1, 2, 3, 4);
    sio_set_pad_state_slot(0, 0x1111);
    sio_netplay_canonicalize_session_pads(2);
    for (int p = 0; p < 2; ++p) {
        EXPECT_EQ(sio_get_pad_connected(p), 1);
        EXPECT_EQ(sio_get_port_device(p), 0);
        EXPECT_EQ(sio_get_pad_analog(p), 0);
        EXPECT_EQ(sio_get_pad_buttons_slot(p), 0xFFFF);
        EXPECT_EQ(sio_get_pad_config_capable(p), 1);
    }
    EXPECT_EQ(sio_get_pads_swapped(), 0);
}

}  // namespace

}  // namespace pad_protocol_test
