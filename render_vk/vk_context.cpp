// Vulkan renderer: loading Vulkan through SDL3, the instance, surface,
// device, queue, command pools, swapchain and per-frame synchronisation; the
// staging-buffer cache, the one-shot work buffer and its one wait; teardown.
#include <SDL3/SDL.h>
#include <SDL3/SDL_vulkan.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "render_vk/vk_create_info.h"
#include "render_vk/vk_internal.h"
#include "render_vk/vk_renderer.h"

namespace vkr {

#define VKR_DEFINE(name) PFN_##name p_##name = nullptr;
VKR_GLOBAL_FUNCS(VKR_DEFINE)
VKR_INSTANCE_FUNCS(VKR_DEFINE)
VKR_DEVICE_FUNCS(VKR_DEFINE)
#undef VKR_DEFINE
PFN_vkGetInstanceProcAddr p_vkGetInstanceProcAddr = nullptr;

SDL_Window* s_win = nullptr;
VkInstance s_instance = VK_NULL_HANDLE;
VkSurfaceKHR s_surface = VK_NULL_HANDLE;
VkPhysicalDevice s_phys = VK_NULL_HANDLE;
VkPhysicalDeviceMemoryProperties s_memprops{};
uint32_t s_qfam = 0;
VkDevice s_dev = VK_NULL_HANDLE;
VkQueue s_queue = VK_NULL_HANDLE;
VkCommandPool s_cmd_pool = VK_NULL_HANDLE, s_work_pool = VK_NULL_HANDLE;
VkCommandBuffer s_cmd[2] = {};
VkCommandBuffer s_work_cb = VK_NULL_HANDLE;
int s_work_pending = 0;
VkSwapchainKHR s_swapchain = VK_NULL_HANDLE;
VkFormat s_sc_format = VK_FORMAT_UNDEFINED;
VkExtent2D s_sc_extent{};
uint32_t s_sc_count = 0;
VkImage s_sc_images[8] = {};
VkSemaphore s_sem_acquire[2] = {}, s_sem_render[2] = {};
VkFence s_fence[2] = {};
uint64_t s_frame_idx = 0;
int s_present_mode_req = 1;
int s_scale = 1;
int s_ctx_ok = 0;
int s_ready = 0;
StagingEntry s_staging_cache[16];
PerfCounters s_perf{};

namespace {

bool s_lib_loaded = false;
VkBuffer s_pending_buf[1024];
VkDeviceMemory s_pending_mem[1024];
int s_pending_n = 0;
std::string s_hidden_entry;

void logf_missing(const char* name) {
  std::string r = std::string("missing ") + name;
  log(r.c_str());
}

template <typename F>
bool resolve_instance(F* out, const char* name, VkInstance inst) {
  if (!s_hidden_entry.empty() && s_hidden_entry == name) {
    *out = nullptr;
  } else {
    *out = reinterpret_cast<F>(p_vkGetInstanceProcAddr(inst, name));
  }
  if (!*out) logf_missing(name);
  return *out != nullptr;
}

template <typename F>
bool resolve_device(F* out, const char* name) {
  if (!s_hidden_entry.empty() && s_hidden_entry == name) {
    *out = nullptr;
  } else {
    *out = reinterpret_cast<F>(p_vkGetDeviceProcAddr(s_dev, name));
  }
  if (!*out) logf_missing(name);
  return *out != nullptr;
}

void clear_entry_points() {
#define VKR_CLEAR(name) p_##name = nullptr;
  VKR_GLOBAL_FUNCS(VKR_CLEAR)
  VKR_INSTANCE_FUNCS(VKR_CLEAR)
  VKR_DEVICE_FUNCS(VKR_CLEAR)
#undef VKR_CLEAR
  p_vkGetInstanceProcAddr = nullptr;
}

// Picks the device and family for the surface, printing the device name.
bool choose_device() {
  uint32_t n = 0;
  p_vkEnumeratePhysicalDevices(s_instance, &n, nullptr);
  if (n == 0) {
    log("no Vulkan physical devices");
    return false;
  }
  if (n > 8) n = 8;
  VkPhysicalDevice devs[8];
  VkResult r = p_vkEnumeratePhysicalDevices(s_instance, &n, devs);
  if (r != VK_SUCCESS && r != VK_INCOMPLETE) n = 0;
  VkPhysicalDeviceType types[8];
  int fam[8];
  for (uint32_t i = 0; i < n; ++i) {
    VkPhysicalDeviceProperties props;
    p_vkGetPhysicalDeviceProperties(devs[i], &props);
    types[i] = props.deviceType;
    fam[i] = -1;
    uint32_t nq = 0;
    p_vkGetPhysicalDeviceQueueFamilyProperties(devs[i], &nq, nullptr);
    if (nq > 16) nq = 16;
    VkQueueFamilyProperties qf[16];
    p_vkGetPhysicalDeviceQueueFamilyProperties(devs[i], &nq, qf);
    for (uint32_t q = 0; q < nq && fam[i] < 0; ++q) {
      if (!(qf[q].queueFlags & VK_QUEUE_GRAPHICS_BIT)) continue;
      VkBool32 ok = VK_FALSE;
      if (p_vkGetPhysicalDeviceSurfaceSupportKHR(devs[i], q, s_surface, &ok) == VK_SUCCESS && ok) fam[i] = int(q);
    }
  }
  const int pick = pick_physical_device(types, fam, int(n));
  if (pick < 0) {
    log("no graphics+present queue family");
    return false;
  }
  s_phys = devs[pick];
  s_qfam = uint32_t(fam[pick]);
  p_vkGetPhysicalDeviceMemoryProperties(s_phys, &s_memprops);
  VkPhysicalDeviceProperties props;
  p_vkGetPhysicalDeviceProperties(s_phys, &props);
  std::printf("kelvantor: vulkan: device = %s\n", props.deviceName);
  std::fflush(stdout);
  return true;
}

bool init_steps(SDL_Window* window) {
  s_win = window;
  if (!SDL_Vulkan_LoadLibrary(nullptr)) {
    log("SDL_Vulkan_LoadLibrary failed (no Vulkan ICD?)");
    return false;
  }
  s_lib_loaded = true;
  p_vkGetInstanceProcAddr = reinterpret_cast<PFN_vkGetInstanceProcAddr>(SDL_Vulkan_GetVkGetInstanceProcAddr());
  if (!p_vkGetInstanceProcAddr) {
    log("no vkGetInstanceProcAddr from SDL");
    return false;
  }
#define VKR_RESOLVE_G(name) \
  if (!resolve_instance(&p_##name, #name, VK_NULL_HANDLE)) return false;
  VKR_GLOBAL_FUNCS(VKR_RESOLVE_G)
#undef VKR_RESOLVE_G

  Uint32 next = 0;
  const char* const* exts = SDL_Vulkan_GetInstanceExtensions(&next);
  if (!exts) {
    log("SDL_Vulkan_GetInstanceExtensions failed");
    return false;
  }
  if (next > 16) next = 16;
  VkApplicationInfo app{};
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app.pApplicationName = "kelvantor";
  app.apiVersion = VK_API_VERSION_1_1;
  VkInstanceCreateInfo ici{};
  ici.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  ici.pApplicationInfo = &app;
  ici.enabledExtensionCount = next;
  ici.ppEnabledExtensionNames = exts;
  if (p_vkCreateInstance(&ici, nullptr, &s_instance) != VK_SUCCESS) {
    s_instance = VK_NULL_HANDLE;
    log("vkCreateInstance failed");
    return false;
  }
#define VKR_RESOLVE_I(name) \
  if (!resolve_instance(&p_##name, #name, s_instance)) return false;
  VKR_INSTANCE_FUNCS(VKR_RESOLVE_I)
#undef VKR_RESOLVE_I
  if (!SDL_Vulkan_CreateSurface(window, s_instance, nullptr, &s_surface)) {
    s_surface = VK_NULL_HANDLE;
    log("SDL_Vulkan_CreateSurface failed");
    return false;
  }
  if (!choose_device()) return false;

  const float prio = 1.0f;
  VkDeviceQueueCreateInfo qci{};
  qci.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
  qci.queueFamilyIndex = s_qfam;
  qci.queueCount = 1;
  qci.pQueuePriorities = &prio;
  const char* dev_ext = VK_KHR_SWAPCHAIN_EXTENSION_NAME;
  VkDeviceCreateInfo dci{};
  dci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
  dci.queueCreateInfoCount = 1;
  dci.pQueueCreateInfos = &qci;
  dci.enabledExtensionCount = 1;
  dci.ppEnabledExtensionNames = &dev_ext;
  if (p_vkCreateDevice(s_phys, &dci, nullptr, &s_dev) != VK_SUCCESS) {
    s_dev = VK_NULL_HANDLE;
    log("vkCreateDevice failed");
    return false;
  }
#define VKR_RESOLVE_D(name) \
  if (!resolve_device(&p_##name, #name)) return false;
  VKR_DEVICE_FUNCS(VKR_RESOLVE_D)
#undef VKR_RESOLVE_D
  p_vkGetDeviceQueue(s_dev, s_qfam, 0, &s_queue);
  VkCommandPoolCreateInfo pci{};
  pci.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
  pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pci.queueFamilyIndex = s_qfam;
  if (p_vkCreateCommandPool(s_dev, &pci, nullptr, &s_cmd_pool) != VK_SUCCESS) {
    s_cmd_pool = VK_NULL_HANDLE;
    log("vkCreateCommandPool failed");
    return false;
  }
  pci.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
  if (p_vkCreateCommandPool(s_dev, &pci, nullptr, &s_work_pool) != VK_SUCCESS) {
    s_work_pool = VK_NULL_HANDLE;
    log("vkCreateCommandPool(work) failed");
    return false;
  }
  return create_swapchain() && create_sync() && create_vram_image() && create_render_targets();
}

}  // namespace

void log(const char* reason) {
  std::printf("kelvantor: vulkan: %s\n", reason);
  std::fflush(stdout);
}

int pick_physical_device(const VkPhysicalDeviceType* types, const int* family, int count) {
  int best = -1, best_score = 0;
  for (int i = 0; i < count; ++i) {
    if (family[i] < 0) continue;
    const int score = types[i] == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU ? 2 : 1;
    if (score > best_score) {
      best = i;
      best_score = score;
    }
  }
  return best;
}

int pick_surface_format(const VkSurfaceFormatKHR* formats, uint32_t count) {
  if (count > 16) count = 16;
  for (uint32_t i = 0; i < count; ++i)
    if (formats[i].format == VK_FORMAT_B8G8R8A8_UNORM && formats[i].colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR)
      return int(i);
  return count ? 0 : -1;
}

VkPresentModeKHR pick_present_mode(int request, const VkPresentModeKHR* modes, uint32_t count) {
  if (count > 8) count = 8;
  const VkPresentModeKHR want = request ? VK_PRESENT_MODE_MAILBOX_KHR : VK_PRESENT_MODE_IMMEDIATE_KHR;
  for (uint32_t i = 0; i < count; ++i)
    if (modes[i] == want) return want;
  return VK_PRESENT_MODE_FIFO_KHR;
}

VkExtent2D pick_extent(const VkSurfaceCapabilitiesKHR& caps, int window_w, int window_h) {
  VkExtent2D e = caps.currentExtent;
  if (e.width == 0xFFFFFFFFu) {
    e.width = uint32_t(window_w > 0 ? window_w : 1);
    e.height = uint32_t(window_h > 0 ? window_h : 1);
  }
  // A swapchain outside the surface's limits is invalid usage.
  auto clamp = [](uint32_t v, uint32_t lo, uint32_t hi) { return v < lo ? lo : (hi && v > hi ? hi : v); };
  e.width = clamp(e.width, caps.minImageExtent.width, caps.maxImageExtent.width);
  e.height = clamp(e.height, caps.minImageExtent.height, caps.maxImageExtent.height);
  return e;
}

uint32_t pick_image_count(const VkSurfaceCapabilitiesKHR& caps) {
  uint32_t n = caps.minImageCount + 1;
  if (caps.maxImageCount != 0 && n > caps.maxImageCount) n = caps.maxImageCount;
  return n;
}

// A failed creation is retried at every present: reported once until one
// succeeds (a new context reports again).
namespace {
bool s_sc_failure_reported = false;
}  // namespace

int create_swapchain() {
  VkSurfaceCapabilitiesKHR caps{};
  query_caps(&caps);
  // A minimised window has no size: no swapchain until it has one again (the
  // next present tries).
  if (caps.currentExtent.width == 0 || caps.currentExtent.height == 0) {
    s_swapchain = VK_NULL_HANDLE;
    s_sc_count = 0;
    return 1;
  }
  uint32_t nf = 16;
  VkSurfaceFormatKHR formats[16];
  VkResult fr = p_vkGetPhysicalDeviceSurfaceFormatsKHR(s_phys, s_surface, &nf, formats);
  if (fr != VK_SUCCESS && fr != VK_INCOMPLETE) nf = 0;
  const int fi = pick_surface_format(formats, nf);
  VkSurfaceFormatKHR fmt =
      fi >= 0 ? formats[fi] : VkSurfaceFormatKHR{VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
  s_sc_format = fmt.format;
  int ww = 0, wh = 0;
  if (s_win) SDL_GetWindowSizeInPixels(s_win, &ww, &wh);
  s_sc_extent = pick_extent(caps, ww, wh);
  uint32_t nm = 8;
  VkPresentModeKHR modes[8];
  VkResult mr = p_vkGetPhysicalDeviceSurfacePresentModesKHR(s_phys, s_surface, &nm, modes);
  if (mr != VK_SUCCESS && mr != VK_INCOMPLETE) nm = 0;
  VkSwapchainCreateInfoKHR sci{};
  sci.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
  sci.surface = s_surface;
  sci.minImageCount = pick_image_count(caps);
  sci.imageFormat = fmt.format;
  sci.imageColorSpace = fmt.colorSpace;
  sci.imageExtent = s_sc_extent;
  sci.imageArrayLayers = 1;
  sci.imageUsage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  sci.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  sci.preTransform = caps.currentTransform;
  sci.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
  sci.presentMode = pick_present_mode(s_present_mode_req, modes, nm);
  sci.clipped = VK_TRUE;
  if (p_vkCreateSwapchainKHR(s_dev, &sci, nullptr, &s_swapchain) != VK_SUCCESS) {
    s_swapchain = VK_NULL_HANDLE;
    if (!s_sc_failure_reported) log("vkCreateSwapchainKHR failed");
    s_sc_failure_reported = true;
    return 0;
  }
  s_sc_failure_reported = false;
  uint32_t n = 8;
  VkResult ir = p_vkGetSwapchainImagesKHR(s_dev, s_swapchain, &n, s_sc_images);
  s_sc_count = (ir == VK_SUCCESS || ir == VK_INCOMPLETE) ? n : 0;
  return 1;
}

int create_sync() {
  VkCommandBufferAllocateInfo ai{};
  ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  ai.commandPool = s_cmd_pool;
  ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  ai.commandBufferCount = 2;
  if (p_vkAllocateCommandBuffers(s_dev, &ai, s_cmd) != VK_SUCCESS) {
    s_cmd[0] = s_cmd[1] = VK_NULL_HANDLE;
    log("vkAllocateCommandBuffers failed");
    return 0;
  }
  const VkSemaphoreCreateInfo si = semaphore_info();
  const VkFenceCreateInfo fi = fence_info(VK_FENCE_CREATE_SIGNALED_BIT);
  for (int i = 0; i < 2; ++i) {
    if (p_vkCreateSemaphore(s_dev, &si, nullptr, &s_sem_acquire[i]) != VK_SUCCESS ||
        p_vkCreateSemaphore(s_dev, &si, nullptr, &s_sem_render[i]) != VK_SUCCESS ||
        p_vkCreateFence(s_dev, &fi, nullptr, &s_fence[i]) != VK_SUCCESS) {
      log("sync object creation failed");
      return 0;
    }
  }
  return 1;
}

int find_memory_type(uint32_t allowed, VkMemoryPropertyFlags want) {
  for (uint32_t i = 0; i < s_memprops.memoryTypeCount; ++i)
    if ((allowed & (1u << i)) && (s_memprops.memoryTypes[i].propertyFlags & want) == want) return int(i);
  return -1;
}

int host_buffer(uint64_t size, VkBufferUsageFlags usage, VkBuffer* buffer, VkDeviceMemory* memory, void** mapped) {
  VkBufferCreateInfo bci{};
  bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  bci.size = size;
  bci.usage = usage;
  bci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  *buffer = VK_NULL_HANDLE;
  *memory = VK_NULL_HANDLE;
  *mapped = nullptr;
  if (p_vkCreateBuffer(s_dev, &bci, nullptr, buffer) != VK_SUCCESS) {
    *buffer = VK_NULL_HANDLE;
    return 0;
  }
  VkMemoryRequirements req;
  p_vkGetBufferMemoryRequirements(s_dev, *buffer, &req);
  const int type =
      find_memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  const VkMemoryAllocateInfo mai = memory_allocate_info(req.size, uint32_t(type));
  if (type < 0 || p_vkAllocateMemory(s_dev, &mai, nullptr, memory) != VK_SUCCESS) {
    p_vkDestroyBuffer(s_dev, *buffer, nullptr);
    *buffer = VK_NULL_HANDLE;
    *memory = VK_NULL_HANDLE;
    return -1;
  }
  if (p_vkBindBufferMemory(s_dev, *buffer, *memory, 0) != VK_SUCCESS ||
      p_vkMapMemory(s_dev, *memory, 0, VK_WHOLE_SIZE, 0, mapped) != VK_SUCCESS) {
    p_vkDestroyBuffer(s_dev, *buffer, nullptr);
    p_vkFreeMemory(s_dev, *memory, nullptr);
    *buffer = VK_NULL_HANDLE;
    *memory = VK_NULL_HANDLE;
    *mapped = nullptr;
    return -1;
  }
  return 1;
}

int make_staging(uint64_t size, VkBuffer* buffer, VkDeviceMemory* memory, void** mapped) {
  int best = -1;
  for (int i = 0; i < 16; ++i) {
    const StagingEntry& e = s_staging_cache[i];
    if (!e.buffer || e.in_use || e.size < size) continue;
    if (best < 0 || e.size < s_staging_cache[best].size) best = i;
  }
  if (best >= 0) {
    StagingEntry& e = s_staging_cache[best];
    e.in_use = 1;
    *buffer = e.buffer;
    *memory = e.memory;
    *mapped = e.mapped;
    return 1;
  }
  VkBuffer b = VK_NULL_HANDLE;
  VkDeviceMemory m = VK_NULL_HANDLE;
  void* p = nullptr;
  if (host_buffer(size ? size : 4, VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT, &b, &m, &p) !=
      1)
    return 0;
  for (StagingEntry& e : s_staging_cache) {
    if (e.buffer) continue;
    e.buffer = b;
    e.memory = m;
    e.size = size;
    e.mapped = p;
    e.in_use = 1;
    break;
  }
  ++s_perf.alloc;
  s_perf.alloc_kb += size / 1024;
  *buffer = b;
  *memory = m;
  *mapped = p;
  return 1;
}

void staging_release(VkBuffer buffer, VkDeviceMemory memory) {
  for (StagingEntry& e : s_staging_cache)
    if (e.buffer == buffer && buffer) {
      e.in_use = 0;
      return;
    }
  staging_destroy(buffer, memory);
}

void staging_destroy(VkBuffer buffer, VkDeviceMemory memory) {
  if (!buffer) return;
  for (StagingEntry& e : s_staging_cache)
    if (e.buffer == buffer) e = StagingEntry{};
  if (memory) p_vkUnmapMemory(s_dev, memory);
  p_vkDestroyBuffer(s_dev, buffer, nullptr);
  if (memory) p_vkFreeMemory(s_dev, memory, nullptr);
}

void pending_release(VkBuffer buffer, VkDeviceMemory memory) {
  if (s_pending_n >= 1024) vk_gpu_sync_internal();
  s_pending_buf[s_pending_n] = buffer;
  s_pending_mem[s_pending_n] = memory;
  ++s_pending_n;
}

VkCommandBuffer begin_oneshot() {
  ++s_perf.oneshot;
  if (s_work_cb) return s_work_cb;
  if (!s_work_pool) return VK_NULL_HANDLE;
  VkCommandBufferAllocateInfo ai{};
  ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  ai.commandPool = s_work_pool;
  ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  ai.commandBufferCount = 1;
  VkCommandBuffer cb = VK_NULL_HANDLE;
  if (p_vkAllocateCommandBuffers(s_dev, &ai, &cb) != VK_SUCCESS) return VK_NULL_HANDLE;
  VkCommandBufferBeginInfo bi{};
  bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  p_vkBeginCommandBuffer(cb, &bi);
  s_work_cb = cb;
  return cb;
}

void vk_gpu_sync_internal() {
  ++s_perf.sync;
  if (s_work_cb) {
    p_vkEndCommandBuffer(s_work_cb);
    VkSubmitInfo si{};
    si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    si.commandBufferCount = 1;
    si.pCommandBuffers = &s_work_cb;
    p_vkQueueSubmit(s_queue, 1, &si, VK_NULL_HANDLE);
    ++s_perf.submit;
    s_work_cb = VK_NULL_HANDLE;
    // Submitted work is always waited for below.
    s_work_pending = 1;
  }
  if (s_work_pending) {
    const uint64_t t0 = SDL_GetPerformanceCounter();
    p_vkQueueWaitIdle(s_queue);
    const uint64_t freq = SDL_GetPerformanceFrequency();
    if (freq) s_perf.wait_us += (SDL_GetPerformanceCounter() - t0) * 1000000ull / freq;
    p_vkResetCommandPool(s_dev, s_work_pool, VK_COMMAND_POOL_RESET_RELEASE_RESOURCES_BIT);
    s_work_pending = 0;
  }
  for (int i = 0; i < s_pending_n; ++i) staging_release(s_pending_buf[i], s_pending_mem[i]);
  s_pending_n = 0;
  s_ds_blit_idx = 0;
  if (s_vcount && s_vbase && s_vmap) std::memmove(s_vmap, s_vmap + size_t(s_vbase) * 24, size_t(s_vcount) * 24);
  if (s_tcount && s_tbase && s_tmap) std::memmove(s_tmap, s_tmap + size_t(s_tbase) * 76, size_t(s_tcount) * 76);
  s_vbase = 0;
  s_tbase = 0;
}

}  // namespace vkr

using namespace vkr;

extern "C" {

int vk_renderer_init_context(SDL_Window* window) {
  if (s_ctx_ok || s_dev) return s_ctx_ok;
  s_perf = PerfCounters{};
  if (!init_steps(window)) return 0;
  s_ctx_ok = 1;
  log("instance/device/swapchain/VRAM + raw mirror/pipelines ready");
  return 1;
}

void vk_renderer_shutdown(void) {
  if (s_dev) {
    if (p_vkDeviceWaitIdle) p_vkDeviceWaitIdle(s_dev);
    if (p_vkQueueWaitIdle && s_queue) vk_gpu_sync_internal();
    present_shutdown();
    wide_free_all();
    for (StagingEntry& e : s_staging_cache)
      if (e.buffer) staging_destroy(e.buffer, e.memory);
    destroy_render_targets();
    for (int i = 0; i < 2; ++i) {
      if (s_sem_acquire[i]) p_vkDestroySemaphore(s_dev, s_sem_acquire[i], nullptr);
      if (s_sem_render[i]) p_vkDestroySemaphore(s_dev, s_sem_render[i], nullptr);
      if (s_fence[i]) p_vkDestroyFence(s_dev, s_fence[i], nullptr);
      s_sem_acquire[i] = s_sem_render[i] = VK_NULL_HANDLE;
      s_fence[i] = VK_NULL_HANDLE;
    }
    if (s_swapchain) p_vkDestroySwapchainKHR(s_dev, s_swapchain, nullptr);
    if (s_work_pool) p_vkDestroyCommandPool(s_dev, s_work_pool, nullptr);
    if (s_cmd_pool) p_vkDestroyCommandPool(s_dev, s_cmd_pool, nullptr);
    if (p_vkDestroyDevice) p_vkDestroyDevice(s_dev, nullptr);
  }
  if (s_instance) {
    if (s_surface && p_vkDestroySurfaceKHR) p_vkDestroySurfaceKHR(s_instance, s_surface, nullptr);
    if (p_vkDestroyInstance) p_vkDestroyInstance(s_instance, nullptr);
  }
  if (s_lib_loaded) SDL_Vulkan_UnloadLibrary();
  s_lib_loaded = false;
  s_swapchain = VK_NULL_HANDLE;
  s_sc_count = 0;
  s_work_pool = s_cmd_pool = VK_NULL_HANDLE;
  s_cmd[0] = s_cmd[1] = VK_NULL_HANDLE;
  s_work_cb = VK_NULL_HANDLE;
  s_work_pending = 0;
  s_pending_n = 0;
  s_dev = VK_NULL_HANDLE;
  s_queue = VK_NULL_HANDLE;
  s_surface = VK_NULL_HANDLE;
  s_instance = VK_NULL_HANDLE;
  s_phys = VK_NULL_HANDLE;
  s_sc_failure_reported = false;
  s_frame_idx = 0;
  s_ready = 0;
  s_ctx_ok = 0;
  s_win = nullptr;
  present_shutdown();
  wide_reset_state();
  reset_batch_state();
  clear_entry_points();
}

void vk_renderer_set_present_mode(int mode) { s_present_mode_req = mode; }

int vk_renderer_ready(void) { return s_ctx_ok && s_ready; }

void vk_renderer_perf(VkPerfRecord* out) {
  if (!out) return;
  *out = VkPerfRecord{s_perf.alloc,    s_perf.alloc_kb,   s_perf.oneshot,    s_perf.submit, s_perf.sync, s_perf.wait_us,
                      s_perf.upload,   s_perf.blit,       s_perf.pack,       s_perf.geo,    s_perf.tex,  s_perf.copy,
                      s_perf.readback, s_perf.acquire_us, s_perf.present_us, s_perf.wide,   s_perf.wclr};
}

void vk_renderer_perf_reset(void) { s_perf = PerfCounters{}; }

void vk_renderer_test_hide_entry(const char* name) { s_hidden_entry = name ? name : ""; }

}  // extern "C"
