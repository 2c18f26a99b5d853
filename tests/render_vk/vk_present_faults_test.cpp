// Presents that must never stop the game: a failed submit leaves its slot's
// fence signalled and the next presents go on; a device or surface loss seen
// by the fence wait, the acquire, the submit or the present is printed once,
// after which presents return as after a failed acquire; a swapchain whose
// re-creation fails is made again at a later present. Failures are injected
// by wrapping the renderer's resolved entry points.
#include <SDL3/SDL.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "render_vk/vk_internal.h"
#include "vk_fixture.h"

namespace kelvantor::test::vk_present_faults_test {
namespace {

// The real entry points while a wrapper stands in for them.
PFN_vkQueueSubmit s_real_submit = nullptr;
PFN_vkAcquireNextImageKHR s_real_acquire = nullptr;
PFN_vkQueuePresentKHR s_real_present = nullptr;
PFN_vkWaitForFences s_real_wait = nullptr;
PFN_vkCreateSwapchainKHR s_real_create_sc = nullptr;
// What the wrappers answer, and how often they are still to fail.
VkResult s_answer = VK_SUCCESS;
int s_fail_left = 0;
int s_create_sc_calls = 0;

bool is_present_fence(VkFence f) { return f != VK_NULL_HANDLE && (f == vkr::s_fence[0] || f == vkr::s_fence[1]); }

// A present's submission (commands and a frame slot's fence) fails without
// reaching the queue; one-shot work and submissions without commands go
// through.
VKAPI_ATTR VkResult VKAPI_CALL failing_submit(VkQueue q, uint32_t n, const VkSubmitInfo* si, VkFence f) {
  if (n > 0 && si[0].commandBufferCount > 0 && is_present_fence(f) && s_fail_left > 0) {
    --s_fail_left;
    return s_answer;
  }
  return s_real_submit(q, n, si, f);
}
VKAPI_ATTR VkResult VKAPI_CALL failing_acquire(VkDevice d, VkSwapchainKHR sc, uint64_t t, VkSemaphore s, VkFence f,
                                               uint32_t* i) {
  if (s_fail_left > 0) {
    --s_fail_left;
    return s_answer;
  }
  return s_real_acquire(d, sc, t, s, f, i);
}
// The image is handed back (its semaphore waited on), then the loss reported.
VKAPI_ATTR VkResult VKAPI_CALL failing_present(VkQueue q, const VkPresentInfoKHR* pi) {
  const VkResult r = s_real_present(q, pi);
  if (s_fail_left > 0) {
    --s_fail_left;
    return s_answer;
  }
  return r;
}
VKAPI_ATTR VkResult VKAPI_CALL failing_wait(VkDevice d, uint32_t n, const VkFence* f, VkBool32 all, uint64_t t) {
  if (n == 1 && is_present_fence(f[0]) && s_fail_left > 0) {
    --s_fail_left;
    return s_answer;
  }
  return s_real_wait(d, n, f, all, t);
}
VKAPI_ATTR VkResult VKAPI_CALL failing_create_swapchain(VkDevice d, const VkSwapchainCreateInfoKHR* ci,
                                                        const VkAllocationCallbacks* a, VkSwapchainKHR* sc) {
  ++s_create_sc_calls;
  if (s_fail_left > 0) {
    --s_fail_left;
    return VK_ERROR_OUT_OF_DEVICE_MEMORY;
  }
  return s_real_create_sc(d, ci, a, sc);
}

std::vector<nlohmann::json> records() {
  std::vector<char> buf(64 * 1024);
  const int n = vk_perf_json(buf.data(), buf.size(), 1000);
  const nlohmann::json j = nlohmann::json::parse(std::string(buf.data(), size_t(n)));
  return std::vector<nlohmann::json>(j.begin(), j.end());
}

// A shown 320x240 Vulkan window at the screen's origin.
class VkPresentFaults : public VkTest {
 protected:
  void SetUp() override {
    VkTest::SetUp();
    if (HasFatalFailure()) return;
    window_ = SDL_CreateWindow("kelvantor present faults", 320, 240, SDL_WINDOW_VULKAN | SDL_WINDOW_BORDERLESS);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    SDL_SetWindowPosition(window_, 0, 0);
    SDL_ShowWindow(window_);
    SDL_SyncWindow(window_);
    up();
  }
  void TearDown() override {
    unhook();
    VkTest::TearDown();
    if (window_) SDL_DestroyWindow(window_);
  }
  void up() {
    vk_renderer_set_present_mode(0);
    ASSERT_NO_FATAL_FAILURE(bring_up_on(window_, vram_.data(), 1));
    VK_BACKEND.set_draw_area(0, 0, 1023, 511);
    VK_BACKEND.draw_flat_rect(0, 0, 320, 240, 0x001F);
    s_real_submit = vkr::p_vkQueueSubmit;
    s_real_acquire = vkr::p_vkAcquireNextImageKHR;
    s_real_present = vkr::p_vkQueuePresentKHR;
    s_real_wait = vkr::p_vkWaitForFences;
    s_real_create_sc = vkr::p_vkCreateSwapchainKHR;
  }
  void unhook() {
    if (s_real_submit) vkr::p_vkQueueSubmit = s_real_submit;
    if (s_real_acquire) vkr::p_vkAcquireNextImageKHR = s_real_acquire;
    if (s_real_present) vkr::p_vkQueuePresentKHR = s_real_present;
    if (s_real_wait) vkr::p_vkWaitForFences = s_real_wait;
    if (s_real_create_sc) vkr::p_vkCreateSwapchainKHR = s_real_create_sc;
    s_fail_left = 0;
  }
  // The window's centre pixel after a present.
  uint32_t centre() {
    int w = 0, h = 0;
    const std::vector<uint32_t> px = read_window_pixels(window_, &w, &h);
    return px.empty() ? 0xDEADu : px[size_t(h / 2) * size_t(w) + size_t(w / 2)];
  }
  std::vector<uint16_t> vram_ = std::vector<uint16_t>(1024 * 512, 0);
  SDL_Window* window_ = nullptr;
};

// Every failing present follows drawing, so the images it would have moved
// start in other layouts than it leaves them in; the presents after it find
// them where they really are (the validation layer checks every one).
TEST_F(VkPresentFaults, FailedSubmitLeavesTheFenceSignalledAndPresentsGoOn) {
  ASSERT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
  const size_t before = records().size();
  const std::vector<uint32_t> cyan(64 * 48, 0xFF00FFFFu);
  // Both slots fail in turn, each more than once, on the VRAM and the CPU
  // picture paths.
  for (const VkResult answer : {VK_ERROR_OUT_OF_HOST_MEMORY, VK_ERROR_OUT_OF_DEVICE_MEMORY}) {
    s_answer = answer;
    s_fail_left = 4;
    vkr::p_vkQueueSubmit = failing_submit;
    for (int i = 0; i < 4; ++i) {
      const int slot = int(vk_renderer_test_frame_index() & 1);
      VK_BACKEND.draw_flat_rect(8 * i, 0, 8, 8, 0x7FFF);
      if (i & 1)
        vk_renderer_present_cpu(cyan.data(), 64, 48, 0, 0);
      else
        ASSERT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
      EXPECT_EQ(s_real_wait(vkr::s_dev, 1, &vkr::s_fence[slot], VK_TRUE, 0), VK_SUCCESS) << "slot " << slot;
    }
    EXPECT_EQ(s_fail_left, 0);
    vkr::p_vkQueueSubmit = s_real_submit;
  }
  // Eight failed presents wrote no record; the next ones present again.
  EXPECT_EQ(records().size(), before);
  vk_renderer_present_cpu(cyan.data(), 64, 48, 0, 0);
  vk_renderer_present_cpu(cyan.data(), 64, 48, 0, 0);
  EXPECT_EQ(centre(), 0x00FFFFu) << std::hex << centre();
  VK_BACKEND.draw_flat_rect(0, 0, 320, 240, 0x03E0);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
  EXPECT_EQ(records().size(), before + 6);
  EXPECT_EQ(centre(), 0x00FF00u) << std::hex << centre();
}

// Where the loss is seen, and whether the frame's image was acquired.
struct LossCase {
  const char* what;
  VkResult answer;
  void (*hook)();
};

TEST_F(VkPresentFaults, LossIsPrintedOnceAndPresentsStopWithoutStoppingTheGame) {
  const LossCase cases[] = {
      {"fence wait", VK_ERROR_DEVICE_LOST, [] { vkr::p_vkWaitForFences = failing_wait; }},
      {"acquire", VK_ERROR_SURFACE_LOST_KHR, [] { vkr::p_vkAcquireNextImageKHR = failing_acquire; }},
      {"submit", VK_ERROR_DEVICE_LOST, [] { vkr::p_vkQueueSubmit = failing_submit; }},
      {"present", VK_ERROR_SURFACE_LOST_KHR, [] { vkr::p_vkQueuePresentKHR = failing_present; }},
  };
  for (const LossCase& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
    s_answer = c.answer;
    s_fail_left = 1;
    c.hook();
    testing::internal::CaptureStdout();
    ASSERT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
    EXPECT_EQ(s_fail_left, 0);
    unhook();
    // From here on nothing is waited for, acquired or presented, and every
    // present path returns as after a failed acquire.
    const uint64_t frame = vk_renderer_test_frame_index();
    const size_t recs = records().size();
    std::vector<uint32_t> pic(64 * 64, 0xFFFFFFFFu);
    for (int i = 0; i < 5; ++i) {
      VK_BACKEND.draw_flat_rect(i, i, 4, 4, 0x7FFF);
      EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
      vk_renderer_present_blank(nullptr, 0, 0);
      vk_renderer_present_cpu(pic.data(), 64, 64, 0, 0);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(vk_renderer_test_frame_index(), frame);
    EXPECT_EQ(records().size(), recs);
    const std::string line = c.answer == VK_ERROR_DEVICE_LOST ? "kelvantor: vulkan: device lost; presents stop\n"
                                                              : "kelvantor: vulkan: surface lost; presents stop\n";
    EXPECT_EQ(out, line);
    // The drawing still reaches the CPU copy: the game runs on.
    vk_renderer_sync_cpu();
    EXPECT_EQ(vram_[size_t(4) * 1024 + 4], 0x7FFF);
    // A new context presents again.
    shut_down();
    ASSERT_NO_FATAL_FAILURE(up());
    VK_BACKEND.draw_flat_rect(0, 0, 320, 240, 0x7C00);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
    EXPECT_EQ(centre(), 0x0000FFu) << std::hex << centre();
  }
}

TEST_F(VkPresentFaults, FailedSwapchainRecreationIsRetriedAtTheNextPresents) {
  ASSERT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
  s_fail_left = 3;
  s_create_sc_calls = 0;
  vkr::p_vkCreateSwapchainKHR = failing_create_swapchain;
  SDL_SetWindowSize(window_, 400, 300);
  SDL_SyncWindow(window_);
  testing::internal::CaptureStdout();
  const size_t recs = records().size();
  for (int i = 1; i <= 3; ++i) {
    ASSERT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
    EXPECT_EQ(s_create_sc_calls, i);
    EXPECT_EQ(vk_renderer_test_swapchain_extent(nullptr, nullptr), 0);
  }
  // The fourth attempt succeeds; the VBlank after it presents at the new size.
  ASSERT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
  EXPECT_EQ(s_create_sc_calls, 4);
  int w = 0, h = 0;
  EXPECT_EQ(vk_renderer_test_swapchain_extent(&w, &h), 1);
  EXPECT_EQ(w, 400);
  EXPECT_EQ(h, 300);
  EXPECT_EQ(records().size(), recs);
  ASSERT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 0), 1);
  EXPECT_EQ(records().size(), recs + 1);
  // Repeated failures are reported once.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "kelvantor: vulkan: vkCreateSwapchainKHR failed\n");
  int pw = 0, ph = 0;
  const std::vector<uint32_t> px = read_window_pixels(window_, &pw, &ph);
  ASSERT_EQ(pw, 400);
  EXPECT_EQ(px[size_t(150) * 400 + 200], 0xFF0000u) << std::hex << px[size_t(150) * 400 + 200];
}

}  // namespace
}  // namespace kelvantor::test::vk_present_faults_test
