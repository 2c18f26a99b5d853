// Bring-up and teardown of the Vulkan renderer on lavapipe, its failure
// paths, the pure selection rules, the staging cache, the pipeline cache and
// the embedded shader modules.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <fstream>
#include <string>
#include <vector>

#include "render_vk/vk_internal.h"
#include "support/child_process.h"
#include "support/xvfb_server.h"
#include "vk_fixture.h"

namespace kelvantor::test {
namespace {

using namespace std::chrono_literals;

class VkContext : public VkTest {};

TEST_F(VkContext, ComesUpAtEveryScaleAndShutsDownClean) {
  for (int scale = 1; scale <= 4; ++scale) {
    SCOPED_TRACE(scale);
    std::vector<uint16_t> vram(1024 * 512, 0x1234);
    testing::internal::CaptureStdout();
    bring_up(vram.data(), scale);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(up_) << out;
    EXPECT_NE(out.find("kelvantor: vulkan: device = "), std::string::npos) << out;
    EXPECT_NE(out.find("kelvantor: vulkan: instance/device/swapchain/VRAM + raw mirror/pipelines ready\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(VK_BACKEND.scale(), scale);
    EXPECT_EQ(vk_renderer_ready(), 1);
    EXPECT_EQ(vkr::s_sc_count > 0, true);
    // The VRAM-shaped targets follow the scale, the mirror and upload image
    // stay native.
    VkMemoryRequirements vr{}, rr{}, ur{};
    vkr::p_vkGetImageMemoryRequirements(vkr::s_dev, vkr::s_vram_img, &vr);
    vkr::p_vkGetImageMemoryRequirements(vkr::s_dev, vkr::s_raw_img, &rr);
    vkr::p_vkGetImageMemoryRequirements(vkr::s_dev, vkr::s_up_img, &ur);
    EXPECT_GE(vr.size, uint64_t(1024 * scale) * uint64_t(512 * scale) * 4);
    EXPECT_LT(vr.size, uint64_t(1024 * scale + 64) * uint64_t(512 * scale + 64) * 4);
    EXPECT_GE(rr.size, uint64_t(1024 * 512 * 2));
    EXPECT_LT(rr.size, uint64_t(1024 * 512 * 4));
    EXPECT_LT(ur.size, uint64_t(1100 * 600 * 4));
    shut_down();
    EXPECT_EQ(vk_renderer_ready(), 0);
  }
}

TEST_F(VkContext, InitShutdownTwiceLeavesNothingBehind) {
  std::vector<uint16_t> vram(1024 * 512, 0x0421);
  for (int round = 0; round < 2; ++round) {
    bring_up(vram.data(), 2);
    VK_BACKEND.draw_flat_rect(10, 10, 20, 20, 0x7C00);
    EXPECT_EQ(VK_BACKEND.vram_read(15, 15), 0x7C00);
    shut_down();
  }
  // Shutting down twice and with nothing up does nothing.
  vk_renderer_shutdown();
  vk_renderer_shutdown();
  EXPECT_EQ(validation_errors(), "");
}

// Failure reasons reached by hiding one entry point: each prints its reason,
// returns 0, and the caller's shutdown releases what was made.
TEST_F(VkContext, HiddenEntryPointsFailWithTheirReason) {
  for (const char* name : {"vkCreateInstance", "vkGetDeviceProcAddr", "vkGetDeviceQueue", "vkCmdClearAttachments"}) {
    SCOPED_TRACE(name);
    std::vector<uint16_t> vram(1024 * 512);
    VK_BACKEND.init(vram.data());
    vk_renderer_test_hide_entry(name);
    testing::internal::CaptureStdout();
    const int ok = vk_renderer_init_context(vk_test_window().window());
    const std::string out = testing::internal::GetCapturedStdout();
    vk_renderer_test_hide_entry(nullptr);
    EXPECT_EQ(ok, 0);
    EXPECT_NE(out.find(std::string("kelvantor: vulkan: missing ") + name + "\n"), std::string::npos) << out;
    EXPECT_EQ(vk_renderer_ready(), 0);
    // Drawing and reads with nothing up change only the CPU copy.
    VK_BACKEND.fill_rect(0, 0, 4, 4, 0x1F);
    VK_BACKEND.draw_flat_rect(0, 0, 8, 8, 0x3E0);
    EXPECT_EQ(VK_BACKEND.vram_read(1, 1), 0x1F);
    vk_renderer_shutdown();
  }
}

// Failures that need a fresh process (the loader library and the ICD list
// are read once): the helper case below runs in a child with the
// environment of each row.
TEST(VkContextChild, DISABLED_InitReportsFailure) {
  std::string error;
  HiddenVkWindow window;
  // A plain window: with SDL_WINDOW_VULKAN, SDL would load the library itself.
  ASSERT_TRUE(window.open(&error, std::getenv("KELVANTOR_VK_PLAIN_WINDOW") == nullptr)) << error;
  std::vector<uint16_t> vram(1024 * 512);
  VK_BACKEND.init(vram.data());
  const int ok = vk_renderer_init_context(window.window());
  vk_renderer_shutdown();
  std::fprintf(stderr, "init=%d\n", ok);
}

TEST(VkContextFailure, EachReachableFailurePrintsItsReasonAndReturnsZero) {
  const VkTestEnvironment& env = vk_test_environment();
  std::string error;
  const std::string display = shared_xvfb_for_children(&error);
  ASSERT_FALSE(display.empty()) << error;
  struct Row {
    const char* what;
    std::map<std::string, std::string> env;
    const char* reason;
  } rows[] = {
      {"no loadable library",
       {{"SDL_VULKAN_LIBRARY", "/nonexistent/libvulkan.so.1"}, {"KELVANTOR_VK_PLAIN_WINDOW", "1"}},
       "kelvantor: vulkan: SDL_Vulkan_LoadLibrary failed (no Vulkan ICD?)"},
      {"no ICD",
       {{"VK_ICD_FILENAMES", env.dir + "/none.json"},
        {"VK_DRIVER_FILES", env.dir + "/none.json"},
        {"KELVANTOR_VK_PLAIN_WINDOW", "1"}},
       nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::filesystem::path out = env.dir + "/child.out";
    ChildOptions opt;
    opt.stdout_path = out;
    opt.set_env = row.env;
    opt.set_env["DISPLAY"] = display;
    opt.set_env["SDL_VIDEO_DRIVER"] = "x11";
    opt.set_env["KELVANTOR_VK_KEEP_ENV"] = "1";
    ChildProcess child({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                        "--gtest_filter=VkContextChild.DISABLED_InitReportsFailure"},
                       opt);
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.wait_exit(60s), 0) << child.err();
    EXPECT_NE(child.err().find("init=0"), std::string::npos) << child.err();
    std::ifstream in(out);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (row.reason) {
      EXPECT_NE(text.find(row.reason), std::string::npos) << text;
    } else {
      // Without an ICD SDL refuses the library (it finds no surface
      // support), or the instance or the device list is refused.
      EXPECT_TRUE(text.find("kelvantor: vulkan: SDL_Vulkan_LoadLibrary failed (no Vulkan ICD?)") != std::string::npos ||
                  text.find("kelvantor: vulkan: vkCreateInstance failed") != std::string::npos ||
                  text.find("kelvantor: vulkan: no Vulkan physical devices") != std::string::npos)
          << text;
    }
    EXPECT_EQ(text.find("ready"), std::string::npos) << text;
  }
}

TEST(VkSelection, PhysicalDeviceAndFamily) {
  using T = VkPhysicalDeviceType;
  const T integ = VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, disc = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU,
          cpu = VK_PHYSICAL_DEVICE_TYPE_CPU;
  struct Row {
    std::vector<T> types;
    std::vector<int> family;
    int pick;
  } rows[] = {
      {{integ, disc}, {0, 1}, 1},        // discrete after integrated wins
      {{disc, disc}, {0, 0}, 0},         // two discrete: the first
      {{disc, integ}, {-1, 2}, 1},       // a device without a family is skipped
      {{cpu}, {3}, 0},                   // a later family of the only device
      {{integ, cpu}, {-1, -1}, -1},      // nothing qualifies
      {{}, {}, -1},
  };
  for (const Row& r : rows)
    EXPECT_EQ(vkr::pick_physical_device(r.types.data(), r.family.data(), int(r.types.size())), r.pick);
}

TEST(VkSelection, SurfaceFormatPresentModeExtentAndCount) {
  std::vector<VkSurfaceFormatKHR> f(20, VkSurfaceFormatKHR{VK_FORMAT_R8G8B8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR});
  f[16] = {VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
  EXPECT_EQ(vkr::pick_surface_format(f.data(), 20), 0) << "only the first 16 are considered";
  f[3] = {VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
  EXPECT_EQ(vkr::pick_surface_format(f.data(), 20), 3);
  f[3].colorSpace = VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT;
  EXPECT_EQ(vkr::pick_surface_format(f.data(), 4), 0);

  const VkPresentModeKHR fifo_only[] = {VK_PRESENT_MODE_FIFO_KHR};
  EXPECT_EQ(vkr::pick_present_mode(1, fifo_only, 1), VK_PRESENT_MODE_FIFO_KHR);
  EXPECT_EQ(vkr::pick_present_mode(0, fifo_only, 1), VK_PRESENT_MODE_FIFO_KHR);
  std::vector<VkPresentModeKHR> many(9, VK_PRESENT_MODE_FIFO_RELAXED_KHR);
  many[8] = VK_PRESENT_MODE_MAILBOX_KHR;
  EXPECT_EQ(vkr::pick_present_mode(1, many.data(), 9), VK_PRESENT_MODE_FIFO_KHR) << "only the first 8";
  many[2] = VK_PRESENT_MODE_MAILBOX_KHR;
  many[5] = VK_PRESENT_MODE_IMMEDIATE_KHR;
  EXPECT_EQ(vkr::pick_present_mode(1, many.data(), 9), VK_PRESENT_MODE_MAILBOX_KHR);
  EXPECT_EQ(vkr::pick_present_mode(0, many.data(), 9), VK_PRESENT_MODE_IMMEDIATE_KHR);

  VkSurfaceCapabilitiesKHR caps{};
  caps.minImageCount = 2;
  caps.maxImageCount = 0;
  caps.currentExtent = {0xFFFFFFFFu, 0xFFFFFFFFu};
  caps.minImageExtent = {1, 1};
  caps.maxImageExtent = {4096, 4096};
  EXPECT_EQ(vkr::pick_image_count(caps), 3u) << "maximum 0: minimum + 1";
  caps.maxImageCount = 2;
  EXPECT_EQ(vkr::pick_image_count(caps), 2u);
  VkExtent2D e = vkr::pick_extent(caps, 800, 600);
  EXPECT_EQ(e.width, 800u);
  EXPECT_EQ(e.height, 600u);
  e = vkr::pick_extent(caps, 9000, 0);  // clamped to the surface limits
  EXPECT_EQ(e.width, 4096u);
  EXPECT_EQ(e.height, 1u);
  caps.currentExtent = {640, 480};
  caps.maxImageExtent = {600, 400};
  e = vkr::pick_extent(caps, 10, 10);
  EXPECT_EQ(e.width, 600u);
  EXPECT_EQ(e.height, 400u);

  EXPECT_EQ(vkr::pick_ds_format(true, true), VK_FORMAT_D24_UNORM_S8_UINT);
  EXPECT_EQ(vkr::pick_ds_format(false, true), VK_FORMAT_D32_SFLOAT_S8_UINT);
  EXPECT_EQ(vkr::pick_ds_format(false, false), VK_FORMAT_D24_UNORM_S8_UINT);
}

TEST_F(VkContext, StagingCacheLendsBestFitAndKeepsSixteen) {
  std::vector<uint16_t> vram(1024 * 512);
  bring_up(vram.data(), 1);
  vkr::vk_gpu_sync_internal();
  // Empty the cache so the counts below start from nothing.
  for (vkr::StagingEntry& e : vkr::s_staging_cache)
    if (e.buffer) vkr::staging_destroy(e.buffer, e.memory);
  vk_renderer_perf_reset();
  struct Lent {
    VkBuffer b;
    VkDeviceMemory m;
    void* p;
  };
  auto lend = [](uint64_t size) {
    Lent l{};
    EXPECT_EQ(vkr::make_staging(size, &l.b, &l.m, &l.p), 1);
    return l;
  };
  Lent big = lend(8192), small = lend(4096), small2 = lend(4096);
  VkPerfRecord perf{};
  vk_renderer_perf(&perf);
  EXPECT_EQ(perf.alloc, 3u);
  EXPECT_EQ(perf.alloc_kb, 16u);
  vkr::staging_release(big.b, big.m);
  vkr::staging_release(small2.b, small2.m);
  vkr::staging_release(small.b, small.m);
  // Best fit: a 3000-byte request takes the lower of the two 4096 buffers.
  Lent again = lend(3000);
  EXPECT_EQ(again.b, small.b);
  vkr::staging_release(again.b, again.m);
  vk_renderer_perf(&perf);
  EXPECT_EQ(perf.alloc, 3u) << "a reused buffer counts nothing";
  // Fill the cache, then a 17th lives outside it and is destroyed on release.
  std::vector<Lent> held;
  for (int i = 0; i < 16; ++i) held.push_back(lend(1024));
  Lent extra = lend(1024);
  bool cached = false;
  for (const vkr::StagingEntry& e : vkr::s_staging_cache) cached |= e.buffer == extra.b;
  EXPECT_FALSE(cached);
  vkr::staging_release(extra.b, extra.m);
  for (Lent& l : held) vkr::staging_release(l.b, l.m);
  vk_renderer_perf(&perf);
  EXPECT_EQ(perf.alloc, 3u + 14u) << "13 new cache entries after the three, plus the 17th";
}

TEST_F(VkContext, PipelineCacheBuildsEveryVariantOnce) {
  std::vector<uint16_t> vram(1024 * 512);
  bring_up(vram.data(), 1);
  EXPECT_EQ(vkr::pipeline_slot(2, 0, 1, 0), 122);
  VkPipeline a = vkr::get_pipeline(2, 0, 1, 0);
  ASSERT_NE(a, VK_NULL_HANDLE);
  EXPECT_EQ(vkr::s_pipe_cache[122], a);
  EXPECT_EQ(vkr::get_pipeline(2, 0, 1, 0), a) << "the same handle, not a second pipeline";
  for (int kind = 0; kind < 3; ++kind)
    for (int blend = 0; blend <= 4; ++blend)
      for (int stencil = 0; stencil < 3; ++stencil)
        for (int no_color = 0; no_color < 2; ++no_color)
          EXPECT_NE(vkr::get_pipeline(kind, blend, stencil, no_color), VK_NULL_HANDLE)
              << kind << " " << blend << " " << stencil << " " << no_color;
  EXPECT_EQ(vkr::get_pipeline(3, 0, 0, 0), VK_NULL_HANDLE);
  // The filtering textured program has its own variants.
  VkPipeline f = vkr::get_tex_pipeline(1, 2, 0, 1);
  ASSERT_NE(f, VK_NULL_HANDLE);
  EXPECT_NE(f, vkr::get_pipeline(1, 1, 2, 0));
  EXPECT_EQ(vkr::get_tex_pipeline(1, 2, 0, 0), vkr::get_pipeline(1, 1, 2, 0));
}

TEST(VkShaders, EveryEmbeddedModulePassesSpirvVal) {
  const VkTestEnvironment& env = vk_test_environment();
  int count = 0;
  const char* name = nullptr;
  const uint32_t* words = nullptr;
  size_t bytes = 0;
  for (int i = 0; vk_renderer_shader_blob(i, &name, &words, &bytes); ++i) {
    SCOPED_TRACE(name);
    ++count;
    ASSERT_GT(bytes, 20u);
    EXPECT_EQ(words[0], 0x07230203u);   // SPIR-V magic
    EXPECT_EQ(words[1], 0x00010300u);   // version 1.3
    const std::string path = env.dir + "/" + name + ".spv";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(words), std::streamsize(bytes));
    ChildProcess val({"/usr/bin/spirv-val", "--target-env", "vulkan1.1", path}, ChildOptions{});
    ASSERT_TRUE(val.started());
    EXPECT_EQ(val.wait_exit(30s), 0) << val.err();
  }
  EXPECT_EQ(count, 10);
}

}  // namespace
}  // namespace kelvantor::test

namespace kelvantor::test {
namespace {

// The set-up itself: the layer is loaded and logs to the file the fixture
// reads, so a misuse fails the test that caused it.
TEST_F(VkContext, ValidationLogCatchesAMisuse) {
  std::vector<uint16_t> vram(1024 * 512);
  bring_up(vram.data(), 1);
  VkBufferCreateInfo bad{};
  bad.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  bad.size = 0;  // invalid
  bad.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
  VkBuffer b = VK_NULL_HANDLE;
  const VkResult r = vkr::p_vkCreateBuffer(vkr::s_dev, &bad, nullptr, &b);
  if (r == VK_SUCCESS && b) vkr::p_vkDestroyBuffer(vkr::s_dev, b, nullptr);
  const std::string log = validation_errors();
  EXPECT_NE(log.find("VUID-VkBufferCreateInfo-size"), std::string::npos) << log;
  // Accounted for: the fixture's own check starts after it.
  log_start_ = vk_validation_log_size();
}

}  // namespace
}  // namespace kelvantor::test
