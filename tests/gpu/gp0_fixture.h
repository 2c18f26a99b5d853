// Shared set-up of the GP0 tests: a reset GPU, a fatal-halt hook that throws,
// a word sender and a recording renderer for decoding tests.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "debug/debug_server.h"
#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "gpu/gr_backend.h"
#include "gpu/sw_renderer.h"
#include "support/gpu_recording_backend.h"

struct GpuHalted : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] inline void gp0_test_throw_on_halt(const char* message) { throw GpuHalted(message ? message : ""); }

class Gp0Test : public ::testing::Test {
 protected:
  void SetUp() override {
    old_hook_ = psx_fatal_halt_set_hook(gp0_test_throw_on_halt);
    gr_set_backend(0);
    sw_renderer_set_scale(1);
    gpu_init();
  }
  void TearDown() override {
    rec_.reset();
    gr_set_backend(0);
    gpu_init();
    psx_fatal_halt_set_hook(old_hook_);
  }
  static void gp0(std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) gpu_write_gp0(w);
  }
  static uint32_t xy(int x, int y) { return (uint32_t(y) & 0xFFFF) << 16 | (uint32_t(x) & 0xFFFF); }
  // Installs a recording renderer (fills, draws and state changes are logged
  // without the skip-field notes and the per-triangle precision calls) and
  // forgets what the set-up sent.
  kelvantor::test::RecordingBackend& record() {
    rec_ = std::make_unique<kelvantor::test::RecordingBackend>();
    rec_->drop("set_skip_field");
    rec_->drop("set_precise_triangle");
    rec_->drop("set_perspective_triangle");
    rec_->drop("set_depth_triangle");
    rec_->install(0);
    rec_->clear();
    return *rec_;
  }
  // The words as sent, then the log of the calls they caused.
  std::vector<std::string> calls_for(std::initializer_list<uint32_t> words) {
    rec_->clear();
    gp0(words);
    return rec_->calls();
  }
  static std::string halt_message(std::initializer_list<uint32_t> words) {
    try {
      gp0(words);
    } catch (const GpuHalted& h) {
      return h.what();
    }
    return "";
  }
  std::unique_ptr<kelvantor::test::RecordingBackend> rec_;
  PsxFatalHaltHook old_hook_ = nullptr;
};

using Calls = std::vector<std::string>;
