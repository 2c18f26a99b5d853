// Switches the source GPU DMA model (and with it the timed command queue) on
// for the lifetime of the object; gpu_init() must run afterwards to pick it
// up. The previous environment is restored on destruction.
#pragma once

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "core/cycles.h"
#include "gp0_fixture.h"

namespace kelvantor::test {

class GpuQueueModelEnv {
 public:
  explicit GpuQueueModelEnv(const char* model = "octoshock-2.2.2-bounded-quad") {
    save("PSX_GPU_DMA_MODEL", &model_);
    save("PSX_INPUT_ROUTE_FILE", &route_);
    setenv("PSX_GPU_DMA_MODEL", model, 1);
    setenv("PSX_INPUT_ROUTE_FILE", "input-route.json", 1);
  }
  ~GpuQueueModelEnv() {
    restore("PSX_GPU_DMA_MODEL", model_);
    restore("PSX_INPUT_ROUTE_FILE", route_);
  }
  GpuQueueModelEnv(const GpuQueueModelEnv&) = delete;
  GpuQueueModelEnv& operator=(const GpuQueueModelEnv&) = delete;

 private:
  static void save(const char* name, std::optional<std::string>* out) {
    const char* v = std::getenv(name);
    if (v) *out = v;
  }
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  std::optional<std::string> model_, route_;
};

}  // namespace kelvantor::test

// GP0 tests that run against the guest clock, with the timed queue model
// switched on when a test asks for it. The clock starts at kStartCycle.
class Gp0TimedTest : public Gp0Test {
 protected:
  static constexpr uint64_t kStartCycle = 1000;
  void SetUp() override {
    psx_cycle_count = kStartCycle;
    Gp0Test::SetUp();
  }
  void TearDown() override {
    model_.reset();
    Gp0Test::TearDown();
    psx_cycle_count = 0;
  }
  // Switches the source GPU DMA model (and so the timed queue) on.
  void queue_model_on() {
    model_.reset();
    model_ = std::make_unique<kelvantor::test::GpuQueueModelEnv>();
    gpu_init();
  }
  void queue_model_off() {
    model_.reset();
    gpu_init();
  }
  std::unique_ptr<kelvantor::test::GpuQueueModelEnv> model_;
};
