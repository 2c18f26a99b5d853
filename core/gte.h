// The geometry coprocessor (coprocessor 2). Its registers live in the CP2
// words of CPUState; commands unpack them into a GTEState, compute, and write
// them back in canonical form, so a plain load of a backing word always gives
// what MFC2/CFC2 would.
#pragma once

#include <cstdint>

#include "core/cpu_state.h"

extern "C" {

// Runs one command word with latency charging (compiled code, interpreter).
void gte_execute(CPUState* cpu, uint32_t command);
// The same without latency charging.
void psx_hle_gte_execute(CPUState* cpu, uint32_t command);

// MFC2 / CFC2: the value a guest register receives (register = low 8 bits).
uint32_t gte_read_data(CPUState* cpu, uint32_t reg);
uint32_t gte_read_ctrl(CPUState* cpu, uint32_t reg);
// MTC2 / CTC2.
void gte_write_data(CPUState* cpu, uint32_t reg, uint32_t value);
void gte_write_ctrl(CPUState* cpu, uint32_t reg, uint32_t value);

// For callers that replaced the CPU state wholesale: canonical backing, no
// precision history, new geometry timeline.
void gte_canonicalize_cpu_state(CPUState* cpu);

// The runtime keeps no command counter; always 0.
uint32_t gte_get_exec_count(void);

// Replay sandbox for shadow replays: commands compute full results but make
// no side effects outside the CPU state.
int gte_replay_side_effects_begin(void);
int gte_replay_side_effects_end(void);

// Command words whose opcode the GTE does not know (left registers as they
// were) since start.
uint64_t gte_unknown_command_count(void);

}  // extern "C"

namespace Kelvantor::GTE {

struct GteVector {
  int16_t x, y, z;
};

// One command's working state, unpacked from the backing.
struct GTEState {
  GteVector V[3];
  uint32_t SXY[3];
  uint32_t SXYP;
  uint16_t SZ[4];
  uint32_t RGBC;
  uint32_t RGB[3];
  uint32_t RES1;
  int16_t RT[3][3];
  int32_t TR[3];
  int16_t LLM[3][3];
  int32_t BK[3];
  int16_t LCM[3][3];
  int32_t FC[3];
  int32_t OFX, OFY;
  uint16_t H;
  int16_t DQA;
  int32_t DQB;
  int16_t ZSF3, ZSF4;
  int16_t IR[4];
  int32_t MAC[4];
  uint16_t OTZ;
  int32_t LZCS;
  uint32_t LZCR;
  uint32_t FLAG;
  uint8_t pose_restore;
};

void gte_execute_impl(CPUState* cpu, uint32_t command, bool charge);
void gte_cpu_canonicalize_backing(CPUState* cpu);

// Transfers on an unpacked state. MTC2 to ORGB and LZCR is ignored there and
// MFC2 of SXYP gives the SXYP field.
void gte_mtc2(GTEState& s, uint32_t reg, uint32_t value);
uint32_t gte_mfc2(const GTEState& s, uint32_t reg);
void gte_ctc2(GTEState& s, uint32_t reg, uint32_t value);
uint32_t gte_cfc2(const GTEState& s, uint32_t reg);

// Packs the backing into a state and back (canonical form).
void gte_unpack(const CPUState* cpu, GTEState& s);
void gte_pack(const GTEState& s, CPUState* cpu);

bool gte_replay_sandbox_open();

// The zero-safe mark of the last NCLIP; every command and register write
// clears it.
extern bool s_nclip_last_zero_safe;

// Leading-bit count of LZCS: 32 for 0 and -1, else the run of bits equal to
// bit 31.
uint32_t gte_leading_count(uint32_t lzcs);
// The 15-bit colour packed from IR1-IR3 (IRGB / ORGB).
uint32_t gte_pack_irgb(int32_t ir1, int32_t ir2, int32_t ir3);

// Commands other than projection.
void gte_op(GTEState& s, uint32_t cmd);
void gte_sqr(GTEState& s, uint32_t cmd);
void gte_avsz3(GTEState& s);
void gte_avsz4(GTEState& s);
void gte_dpcs(GTEState& s, uint32_t cmd);
void gte_dpct(GTEState& s, uint32_t cmd);
void gte_dpcl(GTEState& s, uint32_t cmd);
void gte_intpl(GTEState& s, uint32_t cmd);
void gte_cdp(GTEState& s, uint32_t cmd);
void gte_cc(GTEState& s, uint32_t cmd);
void gte_ncs(GTEState& s, uint32_t cmd);
void gte_nct(GTEState& s, uint32_t cmd);
void gte_ncds(GTEState& s, uint32_t cmd);
void gte_ncdt(GTEState& s, uint32_t cmd);
void gte_nccs(GTEState& s, uint32_t cmd);
void gte_ncct(GTEState& s, uint32_t cmd);
void gte_mvmva(GTEState& s, uint32_t cmd);
void gte_gpf(GTEState& s, uint32_t cmd);
void gte_gpl(GTEState& s, uint32_t cmd);

}  // namespace Kelvantor::GTE
