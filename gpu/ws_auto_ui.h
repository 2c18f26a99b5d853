// Automatic UI squashing: the interface items the ordering-table prepass
// found in the frontmost drawn bucket, their grouping and anchors, and the
// squeeze of an executing primitive that is one of them (stretch mode).
#pragma once

#include <cstdint>

#include "gpu/ws_tags.h"

extern "C" {

constexpr int kWsUiMaxItems = 2048;
constexpr int kWsUiMaxNodes = 8192;

struct WsUiItem {
  uint32_t key;
  int32_t x, width, y, height, anchor;
  uint32_t root;
  uint32_t packet_key;  // key of the command's own address
  uint16_t rank;
  int32_t y2, height2;
  uint8_t opcode, full_width_area, centred, not_axis;
  int32_t v_anchor;
  WsGuard guard;
};

struct WsUiNode {
  uint32_t key, header, count;
  uint64_t hash;
};

struct WsUiDrop {
  int32_t x, y, width, height;
  uint16_t rank;
  uint8_t opcode;
};

// Counters and small state of the prepass and its consumer.
struct WsUiState {
  uint32_t item_count, node_count;
  uint32_t gen;
  uint16_t rank;  // 0xFFFF: none
  int32_t dense;
  uint32_t reject[9];  // opcode, not axis, degenerate, too big, cap, rank, stale, panels, enclosed
  uint32_t stale_why[6];
  uint32_t stale_addr;
  WsUiDrop rankdrop[8];
  uint32_t rankdrop_count;
  uint64_t candidate_count, transform_count;
  uint32_t order_gen, order_count;
};

extern WsUiItem ws_ui_prepass[kWsUiMaxItems];
extern WsUiNode ws_ui_prepass_nodes[kWsUiMaxNodes];
extern uint16_t ws_ui_prepass_order[kWsUiMaxNodes];
extern WsUiState ws_ui;

// Drops the prepass (reason 1..5, 0 for a plain reset without a count).
void ws_ui_prepass_discard(int reason, uint32_t key);

struct WsUiGroupRecord {
  uint32_t key;
  int32_t x, width, y, height, anchor;
  uint32_t group;
};

const WsUiItem* ws_auto_ui_item(void);
double ws_auto_ui_size(void);
int32_t ws_ui_x(double b, int32_t x, int32_t anchor);
int32_t ws_shared_ui_delta(void);
int ws_auto_ui_transform_part(int32_t* xs, int32_t* ys, int n);
void ws_auto_ui_transform_quad(int32_t xs[4], int32_t ys[4]);
int ws_auto_ui_transform_rect(int32_t* x, int32_t* y, int32_t* w, int32_t* h);
int32_t ws_ui_anchor_for_bounds(int32_t x, int32_t w, int32_t W);
int ws_ui_group_assign(WsUiGroupRecord* records, uint32_t count, int32_t W, int dense, int in_place);
int ws_ui_prepass_order_cmp(const void* a, const void* b);

}  // extern "C"
