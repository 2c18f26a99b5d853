// Helpers shared by the serial-port, pad and memory-card tests: drive the
// port the way the guest's pad and card drivers do.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "devices/memcard.h"
#include "devices/sio.h"

namespace sio_test {

constexpr uint32_t kData = 0x1F801040;
constexpr uint32_t kStat = 0x1F801044;
constexpr uint32_t kMode = 0x1F801048;
constexpr uint32_t kCtrl = 0x1F80104A;
constexpr uint32_t kBaud = 0x1F80104E;

// TX enable, select and interrupt on ACK for the given port.
inline uint16_t select_ctrl(int port) { return static_cast<uint16_t>(0x1003 | (port ? 0x2000 : 0)); }

struct Reply {
    uint8_t byte;
    bool ack;
};

// One byte through the paced path: shift, device answer, ACK window; then
// the guest reads the data register and acknowledges the interrupt.
inline Reply exchange_byte(uint8_t byte) {
    sio_write(kData, byte);
    sio_advance(1088 + 170);
    const bool ack = (sio_peek_stat() & 0x0080) != 0;
    const uint8_t rx = static_cast<uint8_t>(sio_read(kData));
    sio_write(kCtrl, static_cast<uint16_t>(sio_peek_ctrl() | 0x0010));
    return Reply{rx, ack};
}

// Selects the port, sends every byte, deselects; returns the replies.
inline std::vector<Reply> exchange(int port, const std::vector<uint8_t>& bytes,
                                   bool deselect = true) {
    sio_write(kCtrl, select_ctrl(port));
    std::vector<Reply> out;
    for (uint8_t b : bytes) out.push_back(exchange_byte(b));
    if (deselect) sio_write(kCtrl, 0);
    return out;
}

inline std::vector<uint8_t> reply_bytes(const std::vector<Reply>& r) {
    std::vector<uint8_t> out;
    for (const Reply& x : r) out.push_back(x.byte);
    return out;
}

inline std::vector<bool> ack_flags(const std::vector<Reply>& r) {
    std::vector<bool> out;
    for (const Reply& x : r) out.push_back(x.ack);
    return out;
}

inline std::vector<uint8_t> file_bytes(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

inline void write_file(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A freshly formatted card image.
inline std::vector<uint8_t> formatted() {
    std::vector<uint8_t> img(MEMCARD_IMAGE_BYTES);
    memcard_format(img.data());
    return img;
}

// A fresh temporary card folder per test; the card layer is returned to
// its defaults and unbound afterwards.
class CardDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kv_sio_XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        memcard_set_file_ops(nullptr);
        memcard_set_extension_codec(nullptr, nullptr);
    }
    void TearDown() override {
        memcard_replay_end();
        memcard_set_extension_codec(nullptr, nullptr);
        memcard_set_file_ops(nullptr);
        memcard_init_slots(nullptr, nullptr);
        std::filesystem::remove_all(dir_);
    }
    std::filesystem::path card(int n) const {
        return std::filesystem::path(dir_) / ("card" + std::to_string(n) + ".mcd");
    }
    std::string dir_;
};

}  // namespace sio_test
