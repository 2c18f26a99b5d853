// Ordering-table rank and the UI prepass of the widescreen layer. The
// prepass is not built yet: it holds no item.
#include "gpu/gpu_widescreen.h"

extern "C" {

void ws_ui_prepass_reset(void) {}
int ws_shared_ui_centred_item(void) { return 0; }

// --- Ordering-table rank of the linked-list walk ---

static int32_t s_ll_rank = -1;

void gpu_ws_begin_linked_list(void) { s_ll_rank = -1; }
void gpu_ws_end_linked_list(void) { s_ll_rank = -1; }
void gpu_ws_prepass_linked_list(uint32_t) {}
void gpu_ws_restore_linked_list_rank(int32_t rank) { s_ll_rank = rank; }
void gpu_ws_validate_linked_list_header(uint32_t, uint32_t) {}
void gpu_ws_validate_linked_list_node(uint32_t, uint32_t) {}
void gpu_set_gp0_linked_list_node(uint32_t, uint32_t count) {
  if (count == 0) ++s_ll_rank;
}
int32_t gpu_ws_linked_list_rank(void) { return s_ll_rank; }

}  // extern "C"
