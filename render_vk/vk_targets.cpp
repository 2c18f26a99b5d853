// Vulkan renderer: the long-lived GPU objects it draws with (VRAM-shaped
// images, render pass, framebuffer, sampler, descriptors, pipeline layouts,
// shader modules, the pack pipeline, vertex buffers), the layout-transition
// rule and the graphics pipeline cache.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "render_vk/spv_blit_frag.h"
#include "render_vk/spv_blit_vert.h"
#include "render_vk/spv_geo_frag.h"
#include "render_vk/spv_geo_tex_frag.h"
#include "render_vk/spv_geo_tex_frag_filt.h"
#include "render_vk/spv_geo_tex_vert.h"
#include "render_vk/spv_geo_vert.h"
#include "render_vk/spv_pack_comp.h"
#include "render_vk/spv_present_frag.h"
#include "render_vk/spv_present_vert.h"
#include "render_vk/vk_create_info.h"
#include "render_vk/vk_internal.h"
#include "render_vk/vk_renderer.h"

namespace vkr {

VkImage s_vram_img, s_raw_img, s_ds_img, s_scratch_img, s_up_img;
VkDeviceMemory s_vram_mem, s_raw_mem, s_ds_mem, s_scratch_mem, s_up_mem;
VkImageView s_vram_view, s_raw_view, s_ds_view, s_scratch_view, s_up_view;
VkImageLayout s_vram_layout = VK_IMAGE_LAYOUT_UNDEFINED, s_raw_layout = VK_IMAGE_LAYOUT_UNDEFINED,
              s_scratch_layout = VK_IMAGE_LAYOUT_UNDEFINED, s_up_layout = VK_IMAGE_LAYOUT_UNDEFINED;
VkFormat s_ds_format = VK_FORMAT_D24_UNORM_S8_UINT;
VkRenderPass s_rpass;
VkFramebuffer s_fbo;
VkSampler s_samp;
VkDescriptorSetLayout s_dsl_tex, s_dsl_blit, s_dsl_pack;
VkDescriptorPool s_dpool;
VkDescriptorSet s_ds_tex, s_ds_pack, s_ds_blit_ring[64];
int s_ds_blit_idx = 0;
VkPipelineLayout s_pl_geo, s_pl_tex, s_pl_blit, s_pl_pack;
VkShaderModule s_mod_geo_v, s_mod_geo_f, s_mod_tex_v, s_mod_tex_f, s_mod_blit_v, s_mod_blit_f, s_mod_tex_f_filt;
VkPipeline s_pipe_pack;
VkPipeline s_pipe_cache[180];
VkPipeline s_pipe_tex_filt[60];
VkBuffer s_vbuf, s_tbuf;
VkDeviceMemory s_vbuf_mem, s_tbuf_mem;
uint8_t* s_vmap;
uint8_t* s_tmap;

namespace {

struct LayoutAccess {
  VkPipelineStageFlags stage;
  VkAccessFlags access;
};

LayoutAccess layout_access(VkImageLayout l) {
  switch (l) {
    case VK_IMAGE_LAYOUT_GENERAL:
      return {VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT};
    case VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL:
      return {VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
              VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT};
    case VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL:
      return {VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_ACCESS_SHADER_READ_BIT};
    case VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL: return {VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_READ_BIT};
    case VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL: return {VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT};
    default: return {VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0};
  }
}

VkShaderModule make_module(const uint32_t* code, size_t bytes) {
  const VkShaderModuleCreateInfo ci = shader_module_info(code, bytes);
  VkShaderModule m = VK_NULL_HANDLE;
  if (p_vkCreateShaderModule(s_dev, &ci, nullptr, &m) != VK_SUCCESS) return VK_NULL_HANDLE;
  return m;
}

VkDescriptorSetLayout make_dsl(const VkDescriptorSetLayoutBinding* b, uint32_t n) {
  const VkDescriptorSetLayoutCreateInfo ci = descriptor_set_layout_info(b, n);
  VkDescriptorSetLayout l = VK_NULL_HANDLE;
  if (p_vkCreateDescriptorSetLayout(s_dev, &ci, nullptr, &l) != VK_SUCCESS) return VK_NULL_HANDLE;
  return l;
}

VkPipelineLayout make_pl(uint32_t push_bytes, VkShaderStageFlags stages, VkDescriptorSetLayout set) {
  VkPushConstantRange pr{stages, 0, push_bytes};
  const VkPipelineLayoutCreateInfo ci = pipeline_layout_info(set ? &set : nullptr, &pr);
  VkPipelineLayout l = VK_NULL_HANDLE;
  if (p_vkCreatePipelineLayout(s_dev, &ci, nullptr, &l) != VK_SUCCESS) return VK_NULL_HANDLE;
  return l;
}

VkImageView make_view(VkImage image, VkFormat format, VkImageAspectFlags aspect) {
  const VkImageViewCreateInfo vi = image_view_info(image, format, aspect);
  VkImageView v = VK_NULL_HANDLE;
  if (p_vkCreateImageView(s_dev, &vi, nullptr, &v) != VK_SUCCESS) return VK_NULL_HANDLE;
  return v;
}

// Like destroy(), but calls the entry point without checking that it resolved.
template <typename T, typename F>
void target_destroy(T& handle, F fn) {
  if (handle) fn(s_dev, handle, nullptr);
  handle = VK_NULL_HANDLE;
}

void destroy_image(VkImage& img, VkDeviceMemory& mem) {
  target_destroy(img, p_vkDestroyImage);
  target_destroy(mem, p_vkFreeMemory);
}

}  // namespace

VkFormat pick_ds_format(bool d24_ok, bool d32_ok) {
  if (d24_ok) return VK_FORMAT_D24_UNORM_S8_UINT;
  if (d32_ok) return VK_FORMAT_D32_SFLOAT_S8_UINT;
  return VK_FORMAT_D24_UNORM_S8_UINT;
}

void img_to(VkCommandBuffer cb, VkImage image, VkImageLayout* tracked, VkImageLayout layout) {
  if (*tracked == layout) return;
  if (cb) {
    const LayoutAccess src = layout_access(*tracked), dst = layout_access(layout);
    VkImageMemoryBarrier b{};
    b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    b.srcAccessMask = src.access;
    b.dstAccessMask = dst.access;
    b.oldLayout = *tracked;
    b.newLayout = layout;
    b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image;
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    p_vkCmdPipelineBarrier(cb, src.stage, dst.stage, 0, 0, nullptr, 0, nullptr, 1, &b);
  }
  *tracked = layout;
}

// A 2D, single-level, optimally tiled image in device-local memory: 1, or
// 0 when creation failed, -1 when no memory type fits, -2 when allocation
// failed (the image then exists for the caller's teardown).
int image_create_bind(VkFormat format, uint32_t width, uint32_t height, VkImageUsageFlags usage, VkImage* image,
                      VkDeviceMemory* memory) {
  VkImageCreateInfo ci{};
  ci.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  ci.imageType = VK_IMAGE_TYPE_2D;
  ci.format = format;
  ci.extent = {width, height, 1};
  ci.mipLevels = 1;
  ci.arrayLayers = 1;
  ci.samples = VK_SAMPLE_COUNT_1_BIT;
  ci.tiling = VK_IMAGE_TILING_OPTIMAL;
  ci.usage = usage;
  ci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  ci.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  if (p_vkCreateImage(s_dev, &ci, nullptr, image) != VK_SUCCESS) {
    *image = VK_NULL_HANDLE;
    return 0;
  }
  VkMemoryRequirements req;
  p_vkGetImageMemoryRequirements(s_dev, *image, &req);
  const int type = find_memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  if (type < 0) return -1;
  const VkMemoryAllocateInfo mai = memory_allocate_info(req.size, uint32_t(type));
  if (p_vkAllocateMemory(s_dev, &mai, nullptr, memory) != VK_SUCCESS) {
    *memory = VK_NULL_HANDLE;
    return -2;
  }
  p_vkBindImageMemory(s_dev, *image, *memory, 0);
  return 1;
}

int make_image(VkFormat format, uint32_t width, uint32_t height, VkImageUsageFlags usage, VkImageAspectFlags aspect,
               VkImage* image, VkDeviceMemory* memory, VkImageView* view) {
  const int r = image_create_bind(format, width, height, usage, image, memory);
  if (r != 1) {
    log(r == 0 ? "image create failed" : "image memory alloc failed");
    return 0;
  }
  if (view) {
    *view = make_view(*image, format, aspect);
    if (!*view) {
      log("image view failed");
      return 0;
    }
  }
  return 1;
}

int create_buffer_mapped(uint64_t size, VkBuffer* buffer, VkDeviceMemory* memory, void** mapped) {
  const int r = host_buffer(size, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, buffer, memory, mapped);
  if (r != 1) log(r == 0 ? "vertex buffer failed" : "vertex buffer memory failed");
  return r == 1;
}

int create_vram_image() {
  const uint32_t w = 1024u * uint32_t(s_scale), h = 512u * uint32_t(s_scale);
  const int r = image_create_bind(VK_FORMAT_R8G8B8A8_UNORM, w, h,
                                  VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                                      VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                                  &s_vram_img, &s_vram_mem);
  if (r != 1) {
    log(r == 0 ? "vram image create failed" : r == -1 ? "no device-local memory" : "vram memory alloc failed");
    return 0;
  }
  s_vram_layout = VK_IMAGE_LAYOUT_UNDEFINED;
  VkCommandBuffer cb = begin_oneshot();
  if (!cb) {
    log("one-shot command buffer failed");
    return 0;
  }
  img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  VkClearColorValue zero{};
  VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  p_vkCmdClearColorImage(cb, s_vram_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &range);
  img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  s_work_pending = 1;
  return 1;
}

int create_render_targets() {
  const uint32_t w = 1024u * uint32_t(s_scale), h = 512u * uint32_t(s_scale);
  s_vram_view = make_view(s_vram_img, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_ASPECT_COLOR_BIT);
  if (!s_vram_view) {
    log("vram image view failed");
    return 0;
  }
  if (!make_image(VK_FORMAT_R16_UINT, 1024, 512,
                  VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                      VK_IMAGE_USAGE_STORAGE_BIT,
                  VK_IMAGE_ASPECT_COLOR_BIT, &s_raw_img, &s_raw_mem, &s_raw_view))
    return 0;
  VkFormatProperties fp24{}, fp32{};
  p_vkGetPhysicalDeviceFormatProperties(s_phys, VK_FORMAT_D24_UNORM_S8_UINT, &fp24);
  p_vkGetPhysicalDeviceFormatProperties(s_phys, VK_FORMAT_D32_SFLOAT_S8_UINT, &fp32);
  s_ds_format = pick_ds_format(fp24.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT,
                               fp32.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT);
  if (!make_image(s_ds_format, w, h, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                  VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, &s_ds_img, &s_ds_mem, &s_ds_view) ||
      !make_image(VK_FORMAT_R8G8B8A8_UNORM, w, h, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                  VK_IMAGE_ASPECT_COLOR_BIT, &s_scratch_img, &s_scratch_mem, &s_scratch_view) ||
      !make_image(VK_FORMAT_R8G8B8A8_UNORM, 1024, 512, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                  VK_IMAGE_ASPECT_COLOR_BIT, &s_up_img, &s_up_mem, &s_up_view))
    return 0;
  s_raw_layout = s_scratch_layout = s_up_layout = VK_IMAGE_LAYOUT_UNDEFINED;

  VkCommandBuffer cb = begin_oneshot();
  if (!cb) {
    log("one-shot command buffer failed");
    return 0;
  }
  img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  VkClearColorValue zero{};
  VkImageSubresourceRange crange{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  p_vkCmdClearColorImage(cb, s_raw_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &crange);
  img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  {
    VkImageSubresourceRange dsr{VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, 0, 1, 0, 1};
    VkImageMemoryBarrier b{};
    b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    b.srcAccessMask = 0;
    b.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    b.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = s_ds_img;
    b.subresourceRange = dsr;
    p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
                           nullptr, 1, &b);
    VkClearDepthStencilValue ds{0.0f, 0};
    p_vkCmdClearDepthStencilImage(cb, s_ds_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &ds, 1, &dsr);
    b.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    b.dstAccessMask = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    b.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    b.newLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT, 0, 0,
                           nullptr, 0, nullptr, 1, &b);
  }
  s_work_pending = 1;

  const VkAttachmentDescription att[2] = {
      attachment_description(VK_FORMAT_R8G8B8A8_UNORM, VK_ATTACHMENT_LOAD_OP_LOAD, VK_ATTACHMENT_STORE_OP_STORE,
                             VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE,
                             VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL),
      attachment_description(s_ds_format, VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE,
                             VK_ATTACHMENT_LOAD_OP_LOAD, VK_ATTACHMENT_STORE_OP_STORE,
                             VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
                             VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL)};
  VkAttachmentReference cref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  VkAttachmentReference dref{1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
  const VkSubpassDescription sp = graphics_subpass(&cref, &dref);
  const VkRenderPassCreateInfo rci = render_pass_info(att, 2, &sp, nullptr, 0);
  if (p_vkCreateRenderPass(s_dev, &rci, nullptr, &s_rpass) != VK_SUCCESS) {
    s_rpass = VK_NULL_HANDLE;
    log("render pass failed");
    return 0;
  }
  VkImageView views[2] = {s_vram_view, s_ds_view};
  const VkFramebufferCreateInfo fci = framebuffer_info(s_rpass, views, 2, w, h);
  if (p_vkCreateFramebuffer(s_dev, &fci, nullptr, &s_fbo) != VK_SUCCESS) {
    s_fbo = VK_NULL_HANDLE;
    log("framebuffer failed");
    return 0;
  }
  const VkSamplerCreateInfo sci = sampler_info(VK_FILTER_NEAREST);
  if (p_vkCreateSampler(s_dev, &sci, nullptr, &s_samp) != VK_SUCCESS) {
    s_samp = VK_NULL_HANDLE;
    log("sampler failed");
    return 0;
  }

  const VkDescriptorSetLayoutBinding frag_tex{0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1,
                                              VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
  const VkDescriptorSetLayoutBinding pack_b[2] = {
      {0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
      {1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr}};
  if (!(s_dsl_tex = make_dsl(&frag_tex, 1))) return log("dsl tex"), 0;
  if (!(s_dsl_blit = make_dsl(&frag_tex, 1))) return log("dsl blit"), 0;
  if (!(s_dsl_pack = make_dsl(pack_b, 2))) return log("dsl pack"), 0;
  const VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 66},
                                         {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1}};
  const VkDescriptorPoolCreateInfo dpi = descriptor_pool_info(66, sizes, 2);
  if (p_vkCreateDescriptorPool(s_dev, &dpi, nullptr, &s_dpool) != VK_SUCCESS) {
    s_dpool = VK_NULL_HANDLE;
    return log("desc pool"), 0;
  }
  VkDescriptorSetLayout two[2] = {s_dsl_tex, s_dsl_pack};
  VkDescriptorSet sets2[2];
  VkDescriptorSetAllocateInfo dai = descriptor_set_alloc_info(s_dpool, two, 2);
  if (p_vkAllocateDescriptorSets(s_dev, &dai, sets2) != VK_SUCCESS) return log("desc set alloc"), 0;
  s_ds_tex = sets2[0];
  s_ds_pack = sets2[1];
  VkDescriptorSetLayout blit_layouts[64];
  for (auto& l : blit_layouts) l = s_dsl_blit;
  dai.descriptorSetCount = 64;
  dai.pSetLayouts = blit_layouts;
  if (p_vkAllocateDescriptorSets(s_dev, &dai, s_ds_blit_ring) != VK_SUCCESS) return log("blit set alloc"), 0;
  s_ds_blit_idx = 0;
  const VkDescriptorImageInfo raw_info{s_samp, s_raw_view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  const VkDescriptorImageInfo vram_info{s_samp, s_vram_view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  const VkDescriptorImageInfo store_info{VK_NULL_HANDLE, s_raw_view, VK_IMAGE_LAYOUT_GENERAL};
  VkWriteDescriptorSet wr[3]{};
  for (auto& w3 : wr) {
    w3.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    w3.descriptorCount = 1;
    w3.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  }
  wr[0].dstSet = s_ds_tex;
  wr[0].pImageInfo = &raw_info;
  wr[1].dstSet = s_ds_pack;
  wr[1].pImageInfo = &vram_info;
  wr[2].dstSet = s_ds_pack;
  wr[2].dstBinding = 1;
  wr[2].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
  wr[2].pImageInfo = &store_info;
  p_vkUpdateDescriptorSets(s_dev, 3, wr, 0, nullptr);

  const VkShaderStageFlags vf = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
  if (!(s_pl_geo = make_pl(12, VK_SHADER_STAGE_VERTEX_BIT, VK_NULL_HANDLE))) return log("pl geo"), 0;
  if (!(s_pl_tex = make_pl(48, vf, s_dsl_tex))) return log("pl tex"), 0;
  if (!(s_pl_blit = make_pl(48, vf, s_dsl_blit))) return log("pl blit"), 0;
  if (!(s_pl_pack = make_pl(12, VK_SHADER_STAGE_COMPUTE_BIT, s_dsl_pack))) return log("pl pack"), 0;

  s_mod_geo_v = make_module(spv_geo_vert, sizeof spv_geo_vert);
  s_mod_geo_f = make_module(spv_geo_frag, sizeof spv_geo_frag);
  s_mod_tex_v = make_module(spv_geo_tex_vert, sizeof spv_geo_tex_vert);
  s_mod_tex_f = make_module(spv_geo_tex_frag, sizeof spv_geo_tex_frag);
  s_mod_blit_v = make_module(spv_blit_vert, sizeof spv_blit_vert);
  s_mod_blit_f = make_module(spv_blit_frag, sizeof spv_blit_frag);
  s_mod_tex_f_filt = make_module(spv_geo_tex_frag_filt, sizeof spv_geo_tex_frag_filt);
  if (!s_mod_geo_v || !s_mod_geo_f || !s_mod_tex_v || !s_mod_tex_f || !s_mod_blit_v || !s_mod_blit_f ||
      !s_mod_tex_f_filt)
    return log("shader module failed"), 0;
  VkShaderModule pack_mod = make_module(spv_pack_comp, sizeof spv_pack_comp);
  if (!pack_mod) return log("pack module failed"), 0;
  VkComputePipelineCreateInfo cpi{};
  cpi.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
  cpi.stage = shader_stage_info(VK_SHADER_STAGE_COMPUTE_BIT, pack_mod);
  cpi.layout = s_pl_pack;
  const VkResult pr = p_vkCreateComputePipelines(s_dev, VK_NULL_HANDLE, 1, &cpi, nullptr, &s_pipe_pack);
  p_vkDestroyShaderModule(s_dev, pack_mod, nullptr);
  if (pr != VK_SUCCESS) {
    s_pipe_pack = VK_NULL_HANDLE;
    return log("pack pipeline failed"), 0;
  }

  void* vm = nullptr;
  void* tm = nullptr;
  if (!create_buffer_mapped(kGeoBufBytes, &s_vbuf, &s_vbuf_mem, &vm)) return 0;
  s_vmap = static_cast<uint8_t*>(vm);
  if (!create_buffer_mapped(kTexBufBytes, &s_tbuf, &s_tbuf_mem, &tm)) return 0;
  s_tmap = static_cast<uint8_t*>(tm);
  ++s_perf.oneshot;  // the initial clears above count once more each
  vk_gpu_sync_internal();
  s_ready = 1;
  up_add(0, 0, 1023, 511);
  flush_cpu_upload();
  return 1;
}

int pipeline_slot(int kind, int blend, int stencil, int no_color) {
  return no_color + 2 * stencil + 6 * blend + 60 * kind;
}

namespace {

// Builds one graphics pipeline into `slot` (left empty on failure).
VkPipeline build_pipeline(VkPipeline& slot, int kind, int blend, int stencil, int no_color, VkShaderModule frag) {
  if (slot) return slot;
  if (!s_dev || !s_rpass) return VK_NULL_HANDLE;
  VkPipelineShaderStageCreateInfo st[2];
  const VkShaderModule vert[3] = {s_mod_geo_v, s_mod_tex_v, s_mod_blit_v};
  vertex_fragment_stages(st, vert[kind], frag);
  VkVertexInputBindingDescription bind{0, kind == 0 ? 24u : 76u, VK_VERTEX_INPUT_RATE_VERTEX};
  const VkVertexInputAttributeDescription geo_attr[2] = {{0, 0, VK_FORMAT_R32G32_SFLOAT, 0},
                                                         {1, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 8}};
  const VkVertexInputAttributeDescription tex_attr[9] = {
      {0, 0, VK_FORMAT_R32G32_SFLOAT, 0},        {1, 0, VK_FORMAT_R32G32_SFLOAT, 8},
      {2, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 16}, {3, 0, VK_FORMAT_R32G32_SFLOAT, 32},
      {4, 0, VK_FORMAT_R32G32_SFLOAT, 40},       {5, 0, VK_FORMAT_R32_SFLOAT, 48},
      {6, 0, VK_FORMAT_R32_SFLOAT, 52},          {7, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 56},
      {8, 0, VK_FORMAT_R32_SFLOAT, 72}};
  FixedPipelineState fixed = fixed_pipeline_state();
  if (kind != 2) {
    VkPipelineVertexInputStateCreateInfo& vi = fixed.vertex_input;
    vi.vertexBindingDescriptionCount = 1;
    vi.pVertexBindingDescriptions = &bind;
    vi.vertexAttributeDescriptionCount = kind == 0 ? 2 : 9;
    vi.pVertexAttributeDescriptions = kind == 0 ? geo_attr : tex_attr;
  }
  VkStencilOpState so{};
  so.failOp = so.depthFailOp = VK_STENCIL_OP_KEEP;
  so.compareMask = so.writeMask = 1;
  so.compareOp = stencil == 0 ? VK_COMPARE_OP_ALWAYS : VK_COMPARE_OP_EQUAL;
  so.passOp = stencil == 0 ? VK_STENCIL_OP_REPLACE : stencil == 1 ? VK_STENCIL_OP_KEEP : VK_STENCIL_OP_INVERT;
  VkPipelineDepthStencilStateCreateInfo dss{};
  dss.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
  dss.stencilTestEnable = VK_TRUE;
  dss.front = dss.back = so;
  VkPipelineColorBlendAttachmentState ba{};
  float constant = 1.0f;
  if (blend >= 1) {
    ba.blendEnable = VK_TRUE;
    ba.alphaBlendOp = VK_BLEND_OP_ADD;
    ba.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
    ba.dstAlphaBlendFactor = VK_BLEND_FACTOR_ZERO;
    ba.colorBlendOp = VK_BLEND_OP_ADD;
    switch (blend) {
      case 1:
        ba.srcColorBlendFactor = ba.dstColorBlendFactor = VK_BLEND_FACTOR_CONSTANT_ALPHA;
        constant = 0.5f;
        break;
      case 2: ba.srcColorBlendFactor = ba.dstColorBlendFactor = VK_BLEND_FACTOR_ONE; break;
      case 3:
        ba.srcColorBlendFactor = ba.dstColorBlendFactor = VK_BLEND_FACTOR_ONE;
        ba.colorBlendOp = VK_BLEND_OP_REVERSE_SUBTRACT;
        break;
      case 4:
        ba.srcColorBlendFactor = VK_BLEND_FACTOR_CONSTANT_ALPHA;
        ba.dstColorBlendFactor = VK_BLEND_FACTOR_ONE;
        constant = 0.25f;
        break;
      default: ba.srcColorBlendFactor = ba.dstColorBlendFactor = VK_BLEND_FACTOR_ZERO; break;
    }
  }
  ba.colorWriteMask = no_color ? 0
                               : VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                                     VK_COLOR_COMPONENT_A_BIT;
  const VkPipelineColorBlendStateCreateInfo cbs = colour_blend_info(&ba, constant);
  const VkDynamicState dyn[3] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR,
                                 VK_DYNAMIC_STATE_STENCIL_REFERENCE};
  const VkPipelineDynamicStateCreateInfo ds = dynamic_state_info(dyn, 3);
  const VkGraphicsPipelineCreateInfo gi = graphics_pipeline_info(st, &fixed, &dss, &cbs, &ds,
                                                                 kind == 0   ? s_pl_geo
                                                                 : kind == 1 ? s_pl_tex
                                                                             : s_pl_blit,
                                                                 s_rpass);
  if (p_vkCreateGraphicsPipelines(s_dev, VK_NULL_HANDLE, 1, &gi, nullptr, &slot) != VK_SUCCESS) {
    slot = VK_NULL_HANDLE;
    log("graphics pipeline create failed");
  }
  return slot;
}

bool valid_variant(int kind, int blend, int stencil, int no_color) {
  return kind >= 0 && kind <= 2 && blend >= 0 && blend <= 9 && stencil >= 0 && stencil <= 2 && no_color >= 0 &&
         no_color <= 1;
}

}  // namespace

VkPipeline get_pipeline(int kind, int blend, int stencil, int no_color) {
  if (!valid_variant(kind, blend, stencil, no_color)) return VK_NULL_HANDLE;
  const VkShaderModule frag[3] = {s_mod_geo_f, s_mod_tex_f, s_mod_blit_f};
  return build_pipeline(s_pipe_cache[pipeline_slot(kind, blend, stencil, no_color)], kind, blend, stencil, no_color,
                        frag[kind]);
}

VkPipeline get_tex_pipeline(int blend, int stencil, int no_color, int filtered) {
  if (!filtered) return get_pipeline(1, blend, stencil, no_color);
  if (!valid_variant(1, blend, stencil, no_color)) return VK_NULL_HANDLE;
  return build_pipeline(s_pipe_tex_filt[pipeline_slot(1, blend, stencil, no_color) - 60], 1, blend, stencil, no_color,
                        s_mod_tex_f_filt);
}

VkDescriptorSet next_blit_set(VkImageView view) {
  if (s_ds_blit_idx >= 64) vk_gpu_sync_internal();
  VkDescriptorSet set = s_ds_blit_ring[s_ds_blit_idx++];
  const VkDescriptorImageInfo info{s_samp, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  VkWriteDescriptorSet w{};
  w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
  w.dstSet = set;
  w.descriptorCount = 1;
  w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  w.pImageInfo = &info;
  p_vkUpdateDescriptorSets(s_dev, 1, &w, 0, nullptr);
  return set;
}

void destroy_render_targets() {
  if (!s_dev) return;
  for (VkPipeline& p : s_pipe_cache) target_destroy(p, p_vkDestroyPipeline);
  for (VkPipeline& p : s_pipe_tex_filt) target_destroy(p, p_vkDestroyPipeline);
  target_destroy(s_pipe_pack, p_vkDestroyPipeline);
  for (VkShaderModule* m :
       {&s_mod_geo_v, &s_mod_geo_f, &s_mod_tex_v, &s_mod_tex_f, &s_mod_blit_v, &s_mod_blit_f, &s_mod_tex_f_filt})
    target_destroy(*m, p_vkDestroyShaderModule);
  for (VkPipelineLayout* l : {&s_pl_geo, &s_pl_tex, &s_pl_blit, &s_pl_pack})
    target_destroy(*l, p_vkDestroyPipelineLayout);
  target_destroy(s_dpool, p_vkDestroyDescriptorPool);
  s_ds_tex = s_ds_pack = VK_NULL_HANDLE;
  for (VkDescriptorSet& s : s_ds_blit_ring) s = VK_NULL_HANDLE;
  s_ds_blit_idx = 0;
  for (VkDescriptorSetLayout* l : {&s_dsl_tex, &s_dsl_blit, &s_dsl_pack})
    target_destroy(*l, p_vkDestroyDescriptorSetLayout);
  target_destroy(s_samp, p_vkDestroySampler);
  target_destroy(s_fbo, p_vkDestroyFramebuffer);
  target_destroy(s_rpass, p_vkDestroyRenderPass);
  for (VkImageView* v : {&s_vram_view, &s_raw_view, &s_ds_view, &s_scratch_view, &s_up_view})
    target_destroy(*v, p_vkDestroyImageView);
  if (s_vmap && s_vbuf_mem) p_vkUnmapMemory(s_dev, s_vbuf_mem);
  if (s_tmap && s_tbuf_mem) p_vkUnmapMemory(s_dev, s_tbuf_mem);
  s_vmap = s_tmap = nullptr;
  target_destroy(s_vbuf, p_vkDestroyBuffer);
  target_destroy(s_vbuf_mem, p_vkFreeMemory);
  target_destroy(s_tbuf, p_vkDestroyBuffer);
  target_destroy(s_tbuf_mem, p_vkFreeMemory);
  destroy_image(s_vram_img, s_vram_mem);
  destroy_image(s_raw_img, s_raw_mem);
  destroy_image(s_ds_img, s_ds_mem);
  destroy_image(s_scratch_img, s_scratch_mem);
  destroy_image(s_up_img, s_up_mem);
  s_vram_layout = s_raw_layout = s_scratch_layout = s_up_layout = VK_IMAGE_LAYOUT_UNDEFINED;
}

}  // namespace vkr

extern "C" int vk_renderer_shader_blob(int index, const char** name, const uint32_t** words, size_t* bytes) {
  struct Blob {
    const char* name;
    const uint32_t* words;
    size_t bytes;
  };
  static const Blob blobs[] = {{"spv_geo_vert", spv_geo_vert, sizeof spv_geo_vert},
                               {"spv_geo_frag", spv_geo_frag, sizeof spv_geo_frag},
                               {"spv_geo_tex_vert", spv_geo_tex_vert, sizeof spv_geo_tex_vert},
                               {"spv_geo_tex_frag", spv_geo_tex_frag, sizeof spv_geo_tex_frag},
                               {"spv_geo_tex_frag_filt", spv_geo_tex_frag_filt, sizeof spv_geo_tex_frag_filt},
                               {"spv_blit_vert", spv_blit_vert, sizeof spv_blit_vert},
                               {"spv_blit_frag", spv_blit_frag, sizeof spv_blit_frag},
                               {"spv_pack_comp", spv_pack_comp, sizeof spv_pack_comp},
                               {"spv_present_vert", spv_present_vert, sizeof spv_present_vert},
                               {"spv_present_frag", spv_present_frag, sizeof spv_present_frag}};
  if (index < 0 || index >= int(sizeof blobs / sizeof blobs[0])) return 0;
  *name = blobs[index].name;
  *words = blobs[index].words;
  *bytes = blobs[index].bytes;
  return 1;
}
