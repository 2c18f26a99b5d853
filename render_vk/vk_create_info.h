// Filled Vulkan create-info structures for the renderer's objects: each
// builder sets the fields every site sets the same way and takes the ones
// that vary (fields not named are zero, as in a value-initialized
// structure). Pointers passed in are stored in the result, so what they point
// at must outlive the create call.
#pragma once

#define VK_NO_PROTOTYPES
#include <vulkan/vulkan.h>

#include <cstddef>
#include <cstdint>

// Fields a designated initializer leaves out are meant to be zero; GCC 12
// warns about them all the same.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace vkr {

inline VkShaderModuleCreateInfo shader_module_info(const uint32_t* code, size_t bytes) {
  return {.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO, .codeSize = bytes, .pCode = code};
}

// Mipmaps nearest, every address mode clamped to the edge.
inline VkSamplerCreateInfo sampler_info(VkFilter filter) {
  const VkSamplerAddressMode clamp = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  return {.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO,
          .magFilter = filter,
          .minFilter = filter,
          .mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST,
          .addressModeU = clamp,
          .addressModeV = clamp,
          .addressModeW = clamp};
}

inline VkSemaphoreCreateInfo semaphore_info() { return {.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO}; }

inline VkFenceCreateInfo fence_info(VkFenceCreateFlags flags) {
  return {.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO, .flags = flags};
}

inline VkMemoryAllocateInfo memory_allocate_info(VkDeviceSize size, uint32_t type) {
  return {.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, .allocationSize = size, .memoryTypeIndex = type};
}

// A 2D view of the first level and layer.
inline VkImageViewCreateInfo image_view_info(VkImage image, VkFormat format, VkImageAspectFlags aspect) {
  return {.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO,
          .image = image,
          .viewType = VK_IMAGE_VIEW_TYPE_2D,
          .format = format,
          .subresourceRange = {aspect, 0, 1, 0, 1}};
}

// One layer.
inline VkFramebufferCreateInfo framebuffer_info(VkRenderPass pass, const VkImageView* views, uint32_t count,
                                                uint32_t width, uint32_t height) {
  return {.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO,
          .renderPass = pass,
          .attachmentCount = count,
          .pAttachments = views,
          .width = width,
          .height = height,
          .layers = 1};
}

// One sample per pixel.
inline VkAttachmentDescription attachment_description(VkFormat format, VkAttachmentLoadOp load,
                                                      VkAttachmentStoreOp store, VkAttachmentLoadOp stencil_load,
                                                      VkAttachmentStoreOp stencil_store, VkImageLayout initial,
                                                      VkImageLayout final_layout) {
  return {.format = format,
          .samples = VK_SAMPLE_COUNT_1_BIT,
          .loadOp = load,
          .storeOp = store,
          .stencilLoadOp = stencil_load,
          .stencilStoreOp = stencil_store,
          .initialLayout = initial,
          .finalLayout = final_layout};
}

// A graphics subpass with one colour attachment and an optional
// depth-stencil one (null for none).
inline VkSubpassDescription graphics_subpass(const VkAttachmentReference* colour,
                                             const VkAttachmentReference* depth_stencil) {
  return {.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS,
          .colorAttachmentCount = 1,
          .pColorAttachments = colour,
          .pDepthStencilAttachment = depth_stencil};
}

// One subpass.
inline VkRenderPassCreateInfo render_pass_info(const VkAttachmentDescription* attachments, uint32_t count,
                                               const VkSubpassDescription* subpass,
                                               const VkSubpassDependency* dependencies, uint32_t dependency_count) {
  return {.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO,
          .attachmentCount = count,
          .pAttachments = attachments,
          .subpassCount = 1,
          .pSubpasses = subpass,
          .dependencyCount = dependency_count,
          .pDependencies = dependencies};
}

inline VkDescriptorSetLayoutCreateInfo descriptor_set_layout_info(const VkDescriptorSetLayoutBinding* bindings,
                                                                  uint32_t count) {
  return {.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO, .bindingCount = count, .pBindings = bindings};
}

inline VkDescriptorPoolCreateInfo descriptor_pool_info(uint32_t max_sets, const VkDescriptorPoolSize* sizes,
                                                       uint32_t count) {
  return {.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO,
          .maxSets = max_sets,
          .poolSizeCount = count,
          .pPoolSizes = sizes};
}

inline VkDescriptorSetAllocateInfo descriptor_set_alloc_info(VkDescriptorPool pool,
                                                             const VkDescriptorSetLayout* layouts, uint32_t count) {
  return {.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO,
          .descriptorPool = pool,
          .descriptorSetCount = count,
          .pSetLayouts = layouts};
}

// One push-constant range; `set` null for a layout without descriptor sets.
inline VkPipelineLayoutCreateInfo pipeline_layout_info(const VkDescriptorSetLayout* set,
                                                       const VkPushConstantRange* push) {
  return {.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO,
          .setLayoutCount = set ? 1u : 0u,
          .pSetLayouts = set,
          .pushConstantRangeCount = 1,
          .pPushConstantRanges = push};
}

// A stage running the module's "main".
inline VkPipelineShaderStageCreateInfo shader_stage_info(VkShaderStageFlagBits stage, VkShaderModule module) {
  return {
      .sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, .stage = stage, .module = module, .pName = "main"};
}

// out[0] the vertex stage, out[1] the fragment stage.
inline void vertex_fragment_stages(VkPipelineShaderStageCreateInfo out[2], VkShaderModule vert, VkShaderModule frag) {
  out[0] = shader_stage_info(VK_SHADER_STAGE_VERTEX_BIT, vert);
  out[1] = shader_stage_info(VK_SHADER_STAGE_FRAGMENT_BIT, frag);
}

// The fixed-function state every graphics pipeline here shares: no vertex
// buffers (callers that read vertices fill vertex_input in), triangle lists,
// one (dynamic) viewport and scissor, filled polygons without culling with
// counter-clockwise fronts, one sample per pixel.
struct FixedPipelineState {
  VkPipelineVertexInputStateCreateInfo vertex_input;
  VkPipelineInputAssemblyStateCreateInfo assembly;
  VkPipelineViewportStateCreateInfo viewport;
  VkPipelineRasterizationStateCreateInfo raster;
  VkPipelineMultisampleStateCreateInfo multisample;
};
// buffers (callers that read vertices fill vertex_input in), triangle lists,
// one (dynamic) viewport and scissor, filled polygons without culling with
// counter-clockwise fronts, one sample per pixel.
inline FixedPipelineState fixed_pipeline_state() {
  FixedPipelineState f{};
  f.vertex_input.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
  f.assembly = {.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO,
                .topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST};
  f.viewport = {.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO, .viewportCount = 1, .scissorCount = 1};
  f.raster = {.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO,
              .polygonMode = VK_POLYGON_MODE_FILL,
              .cullMode = VK_CULL_MODE_NONE,
              .frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE,
              .lineWidth = 1.0f};
  f.multisample = {.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO,
                   .rasterizationSamples = VK_SAMPLE_COUNT_1_BIT};
  return f;
}

// Blend constants all `constant`.
inline VkPipelineColorBlendStateCreateInfo colour_blend_info(const VkPipelineColorBlendAttachmentState* attachment,
                                                             float constant) {
  return {.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO,
          .attachmentCount = 1,
          .pAttachments = attachment,
          .blendConstants = {constant, constant, constant, constant}};
}

inline VkPipelineDynamicStateCreateInfo dynamic_state_info(const VkDynamicState* states, uint32_t count) {
  return {.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO,
          .dynamicStateCount = count,
          .pDynamicStates = states};
}

// Two stages, subpass 0; `depth_stencil` null for none.
inline VkGraphicsPipelineCreateInfo graphics_pipeline_info(const VkPipelineShaderStageCreateInfo* stages,
                                                           const FixedPipelineState* f,
                                                           const VkPipelineDepthStencilStateCreateInfo* depth_stencil,
                                                           const VkPipelineColorBlendStateCreateInfo* blend,
                                                           const VkPipelineDynamicStateCreateInfo* dynamic,
                                                           VkPipelineLayout layout, VkRenderPass pass) {
  return {.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO,
          .stageCount = 2,
          .pStages = stages,
          .pVertexInputState = &f->vertex_input,
          .pInputAssemblyState = &f->assembly,
          .pViewportState = &f->viewport,
          .pRasterizationState = &f->raster,
          .pMultisampleState = &f->multisample,
          .pDepthStencilState = depth_stencil,
          .pColorBlendState = blend,
          .pDynamicState = dynamic,
          .layout = layout,
          .renderPass = pass,
          .subpass = 0};
}

}  // namespace vkr

#pragma GCC diagnostic pop
