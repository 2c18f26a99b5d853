#include "config/config_hash.h"

#include <algorithm>
#include <tuple>

#include "config/config_util.h"

namespace KelvantorV4 {

namespace {

// With STANDIN_STAMP of tools/codegen/config_hash.py; 9: an interrupt check
// after a system call the runtime answered, as the interpreter makes it.
constexpr uint32_t kStandinStamp = 9;

uint32_t phys(uint32_t address) { return address & kPhysicalMask; }

// A record block: tag, a copy sorted by `key`, the record count (repeats
// included), then `feed` for each record.
template <class Record, class Key, class Feed>
void block(ConfigHash& h, const char* t, std::vector<Record> records, Key key, Feed feed) {
  h.tag(t);
  std::sort(records.begin(), records.end(), [&](const Record& a, const Record& b) { return key(a) < key(b); });
  h.u32(static_cast<uint32_t>(records.size()));
  for (const Record& r : records) feed(r);
}

template <class Record, class Key, class Feed>
void block_if_any(ConfigHash& h, const char* t, const std::vector<Record>& records, Key key, Feed feed) {
  if (!records.empty()) block(h, t, records, key, feed);
}

// Sites fed with their address as stored, sorted by (address, expected).
void code_site_block(ConfigHash& h, const char* t, const std::vector<WidescreenCodeSite>& sites) {
  block(
      h, t, sites, [](const WidescreenCodeSite& s) { return std::tuple(s.address, s.expected); },
      [&](const WidescreenCodeSite& s) {
        h.u32(s.address);
        h.u32(s.expected);
      });
}

void words_if_any(ConfigHash& h, const char* t, const std::vector<uint32_t>& values) {
  if (!values.empty()) h.words(t, values);
}

void feed_aspect_cone_settings(ConfigHash& h, const WidescreenAspectCone& c) {
  h.u32(c.forward_addr);
  if (c.forward_offsets != std::array<uint32_t, 3>{0, 2, 4}) {
    for (uint8_t marker : {0x53, 0x49, 0x58, 0x41}) h.byte(marker);
    for (uint32_t v : c.forward_offsets) h.u32(v);
  }
  for (uint32_t v :
       {c.object_type_offset, c.object_reg, c.x_reg, c.z_reg, c.y_reg, c.hysteresis_pixels, c.queue_reserve}) {
    h.u32(v);
  }
  for (const auto* list : {&c.queue_count_addrs, &c.queue_capacities, &c.queue_type_masks}) {
    for (uint32_t v : *list) h.u32(v);
  }
}

}  // namespace

void ConfigHash::tag(const char* t) {
  for (const char* p = t; *p; ++p) byte(static_cast<uint8_t>(*p));
  byte(0);
}

void ConfigHash::words(const char* t, std::vector<uint32_t> values) {
  tag(t);
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  u32(static_cast<uint32_t>(values.size()));
  for (uint32_t v : values) u32(v);
}

uint32_t effective_clip_edge_width(const GameConfig& c) {
  if (c.cull_clip_edge_width != 0) return static_cast<uint32_t>(c.cull_clip_edge_width);
  if (!c.cull_screen_w_imms.empty()) return c.cull_screen_w_imms.front();
  return 320;
}

uint32_t overlay_codegen_config_hash(const GameConfig& c) {
  ConfigHash h;
  h.words("sprite_tag_funcs", c.ws_sprite_tag_funcs);
  h.words("mod_function_entry_funcs", c.mod_function_entry_funcs);
  block_if_any(
      h, "cull_packed_x", c.cull_packed_x_sites, [](const WidescreenPackedXSite& s) { return phys(s.address); },
      [&](const WidescreenPackedXSite& s) {
        h.u32(phys(s.address));
        h.u32(s.expected);
      });
  block_if_any(
      h, "cull_masked_reject", c.cull_masked_reject_sites,
      [](const WidescreenMaskedRejectSite& s) { return phys(s.address); },
      [&](const WidescreenMaskedRejectSite& s) {
        h.u32(phys(s.address));
        h.u32(s.expected);
        h.u32(s.reject_mask);
      });
  words_if_any(h, "mod_instruction_sites", c.mod_instruction_sites);
  block_if_any(
      h, "mod_immediate_sites", c.mod_immediate_sites,
      [](const ModImmediateSite& s) { return std::tuple(phys(s.address), s.expected); },
      [&](const ModImmediateSite& s) {
        h.u32(phys(s.address));
        h.u32(s.expected);
        h.u32(s.group);
        h.u32(static_cast<uint32_t>(s.values.size()));
        for (uint16_t v : s.values) h.u32(v);
      });
  h.words("cull_bias", c.cull_bias_sites);
  words_if_any(h, "cull_bias_lower", c.cull_bias_lower_sites);
  h.words("cull_range", c.cull_range_sites);
  h.words("cull_a1", c.cull_a1_sites);
  h.words("cull_screen_x", c.cull_screen_x_sites);
  h.words("cull_slti", c.cull_slti_sites);
  h.words("cull_slti_lower", c.cull_slti_lower_sites);
  h.words("cull_bltz", c.cull_bltz_sites);
  h.words("cull_negsub", c.cull_negsub_sites);
  h.words("cull_vxrange", c.cull_vxrange_sites);
  h.words("cull_depth", c.cull_depth_sites);
  h.words("cull_plane_nx", c.cull_plane_nx_sites);
  h.words("cull_xclip_load", c.cull_xclip_load_sites);
  h.words("cull_nclip_keep", c.cull_nclip_keep_sites);
  h.words("cull_nclip_exact", c.cull_nclip_exact_sites);
  h.words("cull_branch_keep", c.cull_branch_keep_sites);
  h.words("cull_w_imms", c.cull_screen_w_imms);
  h.words("cull_h_imms", c.cull_screen_h_imms);
  h.words("backdrop_x", c.backdrop_x_sites);
  h.words("backdrop_unsquash", c.backdrop_unsquash_funcs);
  words_if_any(h, "cull_bgez", c.cull_bgez_sites);
  if (!c.cull_clip_edge_x_load_sites.empty()) {
    h.words("cull_clip_edge_x_load", c.cull_clip_edge_x_load_sites);
    h.u32(effective_clip_edge_width(c));
  }
  words_if_any(h, "local_viewport_width", c.netplay_local_viewport_width_sites);

  h.tag("flags");
  h.u32(c.cull_auto_screen_x);
  h.u32(c.cull_auto_backdrop);
  h.u32(c.bg2d_init_func);
  h.u32(static_cast<uint32_t>(c.cull_guard_pixels));
  h.u32(static_cast<uint32_t>(c.cull_activation_guard_pixels));

  code_site_block(h, "signed_x_bounds", c.ws_signed_x_bounds);
  block(
      h, "cull_keep", c.cull_keep_sites,
      [](const WidescreenCullKeepSite& s) { return std::tuple(s.address, s.expected, s.result); },
      [&](const WidescreenCullKeepSite& s) {
        h.u32(s.address);
        h.u32(s.expected);
        h.u32(s.result);
      });
  block_if_any(
      h, "cull_sxy", c.cull_sxy_sites,
      [](const WidescreenSxyCullSite& s) { return s.fold_addresses.empty() ? 0u : s.fold_addresses.front(); },
      [&](const WidescreenSxyCullSite& s) {
        h.u32(s.vertex_count);
        const std::size_t n = std::min({s.fold_addresses.size(), s.fold_expected.size(), s.vertex_regs.size()});
        for (std::size_t i = 0; i < n; ++i) {
          h.u32(s.fold_addresses[i]);
          h.u32(s.fold_expected[i]);
          h.u32(s.vertex_regs[i]);
        }
        h.u32(s.consumer_address);
        h.u32(s.consumer_expected);
      });
  block_if_any(
      h, "cull_scale", c.cull_scale_sites, [](const WidescreenCullScaleSite& s) { return s.address; },
      [&](const WidescreenCullScaleSite& s) {
        h.u32(s.address);
        h.u32(s.expected);
        h.u32(s.operand);
        h.u32(s.half_extent);
      });
  code_site_block(h, "cull_angle", c.cull_angle_sites);
  block(
      h, "aspect_cone", c.aspect_cone_sites,
      [](const WidescreenAspectConeSite& s) { return std::tuple(s.address, s.expected); },
      [&](const WidescreenAspectConeSite& s) {
        for (uint32_t v : {s.address, s.expected, s.cosine_threshold, s.object_reg, s.x_reg, s.z_reg, s.y_reg,
                           uint32_t(s.queue_guard)}) {
          h.u32(v);
        }
      });
  feed_aspect_cone_settings(h, c.aspect_cone);
  block(
      h, "instruction_patches", c.patches,
      [](const RecompilerPatch& p) { return std::tuple(phys(p.address), p.expected, p.replacement); },
      [&](const RecompilerPatch& p) {
        h.u32(phys(p.address));
        h.u32(p.expected);
        h.u32(p.replacement);
      });
  h.tag("load_charge_batch");
  h.u32(c.load_charge_batch);
  std::vector<uint32_t> batch = c.load_charge_batch_funcs;
  std::sort(batch.begin(), batch.end());
  h.u32(static_cast<uint32_t>(batch.size()));
  for (uint32_t v : batch) h.u32(v);
  // The stand-in code generator's output revision (tools/codegen/config_hash.py):
  // modules an older revision built are rebuilt, never loaded.
  h.tag("standin_stamp");
  h.u32(kStandinStamp);
  return h.state;
}

}  // namespace KelvantorV4
