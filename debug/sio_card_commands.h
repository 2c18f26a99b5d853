// Serial-port and memory-card commands of the debug server: card status and
// image bytes, the guest kernel's event control blocks, and the replies of
// the SIO recorders this system does not keep (fixed, empty listings).
#pragma once

#include <string>

#include "debug/server_request.h"
#include "devices/sio.h"

void handle_mc_status(const DebugRequest &req);
void handle_card_buffer_dump(const DebugRequest &req);
void handle_evcb_snapshot(const DebugRequest &req);
void handle_evcb_walk_dump(const DebugRequest &req);
void handle_evcb_walk_stats(const DebugRequest &req);
void handle_sio_burst_stats(const DebugRequest &req);
void handle_chain_trace(const DebugRequest &req);
void handle_sio_pc_trace(const DebugRequest &req);
void handle_sio_pc_window(const DebugRequest &req);
void handle_sio_ctrl_reg_trace(const DebugRequest &req);
void handle_sio_ctrl_reg_window(const DebugRequest &req);
void handle_sio_ctrl_reg_clear(const DebugRequest &req);
void handle_card_trace_dump(const DebugRequest &req);
void handle_card_mgr_trace(const DebugRequest &req);
void handle_card_mgr_clear(const DebugRequest &req);
void handle_sio_state(const DebugRequest &req);
void handle_sio_arm_audit(const DebugRequest &req);
void handle_sio_trace(const DebugRequest &req);
void handle_sio_trace_window(const DebugRequest &req);
void handle_card_txn_dump(const DebugRequest &req);
void handle_sio_irq_dump(const DebugRequest &req);
void handle_sio_irq_window(const DebugRequest &req);
void handle_card_handoff(const DebugRequest &req);
// One card transaction as a series of reply pieces; `live` marks the open one.
void emit_card_txn_json(const SioCardTxn &t, bool live);
// A path as JSON string text: control bytes as \u00XX, quote and backslash
// escaped, cut before the escaped text reaches `limit` bytes.
std::string debug_escape_path(const char *path, size_t limit);
