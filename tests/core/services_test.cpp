// The machine's service table: what an empty entry answers, that a filled
// entry forwards its arguments and answer, what the mod runtime and the
// netplay session put in it, and that the scheduler and the resume-context
// check reach a filled entry.
#include <cstring>
#include <string>
#include <vector>

#include "core/irq_delivery.h"
#include "core/scheduler.h"
#include "core/services.h"
#include "guest_entry_fixture.h"
#include "mods/mod_runtime.h"
#include "netplay/netplay.h"

namespace core_test {
namespace {

// What the stand-in entries saw, and what they answer.
struct ServiceLog {
  std::vector<std::string> calls;
  CPUState *cpu = nullptr;
  uint32_t a = 0, b = 0, c = 0;
  const char *name = nullptr;
  int answer = 0;
  std::vector<uint32_t> resume_pcs;  // scheduler resume answers, in order
};
ServiceLog &svc_log() {
  static ServiceLog log;
  return log;
}
int note_int(const char *what) {
  svc_log().calls.push_back(what);
  return svc_log().answer;
}

int fake_netplay_active() { return note_int("netplay_active"); }
void fake_netplay_pump() { note_int("netplay_pump"); }
int fake_netplay_is_resimulating() { return note_int("netplay_is_resimulating"); }
int fake_netplay_cd_bisect_active() { return note_int("netplay_cd_bisect_active"); }
uint32_t fake_netplay_sim_tick() { return uint32_t(note_int("netplay_sim_tick")) + 1000u; }
uint32_t fake_netplay_rb_sticky_bb_pc() { return uint32_t(note_int("netplay_rb_sticky_bb_pc")) + 2000u; }
int fake_selfcheck_enabled() { return note_int("selfcheck_enabled"); }
void fake_netplay_poll_snap(CPUState *cpu, uint32_t pc) {
  note_int("netplay_poll_snap");
  svc_log().cpu = cpu, svc_log().a = pc;
}
void fake_selfcheck_poll(CPUState *cpu, uint32_t pc) {
  note_int("selfcheck_poll");
  svc_log().cpu = cpu, svc_log().a = pc;
}
uint32_t fake_netplay_scheduler_resume_pc(CPUState *cpu) {
  note_int("netplay_scheduler_resume_pc");
  svc_log().cpu = cpu;
  std::vector<uint32_t> &q = svc_log().resume_pcs;
  if (q.empty()) return 0;
  const uint32_t pc = q.front();
  q.erase(q.begin());
  return pc;
}
int fake_mod_host_output_scope() { return note_int("mod_host_output_scope"); }
int fake_mod_two_args(const char *what, CPUState *cpu, uint32_t a) {
  svc_log().cpu = cpu, svc_log().a = a;
  return note_int(what);
}
int fake_mod_dispatch_guest_function(CPUState *cpu, uint32_t a) {
  return fake_mod_two_args("mod_dispatch_guest_function", cpu, a);
}
int fake_mod_function_entry(CPUState *cpu, uint32_t pc) { return fake_mod_two_args("mod_function_entry", cpu, pc); }
int fake_mod_try_function_replacement(CPUState *cpu, uint32_t pc) {
  return fake_mod_two_args("mod_try_function_replacement", cpu, pc);
}
void fake_mod_instruction(CPUState *cpu, uint32_t pc, uint32_t word) {
  fake_mod_two_args("mod_instruction", cpu, pc);
  svc_log().b = word;
}
uint32_t fake_mod_memory_address(CPUState *cpu, uint32_t pc, uint32_t word, uint32_t address) {
  fake_mod_two_args("mod_memory_address", cpu, pc);
  svc_log().b = word, svc_log().c = address;
  return address ^ 0x00100000u;
}
int fake_mod_function_entry_active() { return note_int("mod_function_entry_active"); }
int fake_mod_context_save(ModCallContext *ctx) {
  note_int("mod_context_save");
  ctx->entry_depth = 3;
  ctx->replacement_depth = 4;
  ctx->callback_plugin = &svc_log();
  ctx->callback_cpu = nullptr;
  ctx->finish_requested = true;
  return 1;
}
void fake_mod_context_restore(const ModCallContext *ctx) {
  note_int("mod_context_restore");
  svc_log().a = uint32_t(ctx->entry_depth);
}
void fake_mod_on_vblank() { note_int("mod_on_vblank"); }
void fake_mod_counter_add(const char *name, uint32_t amount) {
  note_int("mod_counter_add");
  svc_log().name = name, svc_log().a = amount;
}

const PsxServices kSvcFakes = {
    fake_netplay_active,
    fake_netplay_pump,
    fake_netplay_is_resimulating,
    fake_netplay_cd_bisect_active,
    fake_netplay_sim_tick,
    fake_netplay_rb_sticky_bb_pc,
    fake_selfcheck_enabled,
    fake_netplay_poll_snap,
    fake_selfcheck_poll,
    fake_netplay_scheduler_resume_pc,
    fake_mod_host_output_scope,
    fake_mod_dispatch_guest_function,
    fake_mod_function_entry,
    fake_mod_try_function_replacement,
    fake_mod_instruction,
    fake_mod_memory_address,
    fake_mod_function_entry_active,
    fake_mod_context_save,
    fake_mod_context_restore,
    fake_mod_on_vblank,
    fake_mod_counter_add,
};

// The integer queries, each with the entry it goes to.
struct SvcQuery {
  const char *entry;
  int (*ask)(CPUState *cpu);
};
const SvcQuery kSvcQueries[] = {
    {"netplay_active", [](CPUState *) { return psx_svc_netplay_active(); }},
    {"netplay_is_resimulating", [](CPUState *) { return psx_svc_netplay_is_resimulating(); }},
    {"netplay_cd_bisect_active", [](CPUState *) { return psx_svc_netplay_cd_bisect_active(); }},
    {"selfcheck_enabled", [](CPUState *) { return psx_svc_selfcheck_enabled(); }},
    {"mod_host_output_scope", [](CPUState *) { return psx_svc_mod_host_output_scope(); }},
    {"mod_function_entry_active", [](CPUState *) { return psx_svc_mod_function_entry_active(); }},
    {"mod_dispatch_guest_function",
     [](CPUState *cpu) { return psx_svc_mod_dispatch_guest_function(cpu, 0x80012340u); }},
    {"mod_function_entry", [](CPUState *cpu) { return psx_svc_mod_function_entry(cpu, 0x80012340u); }},
    {"mod_try_function_replacement",
     [](CPUState *cpu) { return psx_svc_mod_try_function_replacement(cpu, 0x80012340u); }},
};

class ServicesTest : public GuestEntryTest {
 protected:
  void SetUp() override {
    GuestEntryTest::SetUp();
    saved_ = g_psx_services;
    svc_log() = ServiceLog{};
  }
  void TearDown() override {
    g_psx_services = saved_;
    GuestEntryTest::TearDown();
  }
  PsxServices saved_{};
};

TEST_F(ServicesTest, EmptyTableAnswersNoMatchAndNoMod) {
  g_psx_services = PsxServices{};
  for (const SvcQuery &q : kSvcQueries) EXPECT_EQ(q.ask(&cpu), 0) << q.entry;
  EXPECT_EQ(psx_svc_netplay_sim_tick(), 0u);
  EXPECT_EQ(psx_svc_netplay_rb_sticky_bb_pc(), 0u);
  EXPECT_EQ(psx_svc_netplay_scheduler_resume_pc(&cpu), 0u);
  // Without a memory-address hook the computed address stands.
  EXPECT_EQ(psx_svc_mod_memory_address(&cpu, 0x80010000u, 0x8C820010u, 0x801FFF00u), 0x801FFF00u);
  // No mod call in progress: the saved context is all zero.
  ModCallContext ctx;
  std::memset(&ctx, 0xA5, sizeof ctx);
  EXPECT_EQ(psx_svc_mod_context_save(&ctx), 0);
  EXPECT_EQ(ctx.entry_depth, 0);
  EXPECT_EQ(ctx.replacement_depth, 0);
  EXPECT_EQ(ctx.callback_plugin, nullptr);
  EXPECT_EQ(ctx.callback_cpu, nullptr);
  EXPECT_FALSE(ctx.finish_requested);
  EXPECT_EQ(psx_svc_mod_context_save(nullptr), 0);
  // The notifications go nowhere, and leave the CPU as it was.
  const CPUState before = cpu;
  psx_svc_netplay_pump();
  psx_svc_netplay_poll_snap(&cpu, 0x80010000u);
  psx_svc_selfcheck_poll(&cpu, 0x80010000u);
  psx_svc_mod_instruction(&cpu, 0x80010000u, 0u);
  psx_svc_mod_context_restore(&ctx);
  psx_svc_mod_on_vblank();
  psx_svc_mod_counter_add("services.test", 1);
  EXPECT_EQ(std::memcmp(&before, &cpu, sizeof cpu), 0);
  EXPECT_TRUE(svc_log().calls.empty());
}

TEST_F(ServicesTest, FilledTableForwardsQueriesAndTheirAnswers) {
  g_psx_services = kSvcFakes;
  for (const int answer : {0, 1, 7}) {
    svc_log().answer = answer;
    for (const SvcQuery &q : kSvcQueries) {
      SCOPED_TRACE(q.entry);
      svc_log().calls.clear();
      svc_log().cpu = nullptr;
      EXPECT_EQ(q.ask(&cpu), answer);
      EXPECT_EQ(svc_log().calls, std::vector<std::string>{q.entry});
    }
  }
  // The ones with a CPU and an address received both.
  svc_log().a = 0;
  EXPECT_EQ(psx_svc_mod_function_entry(&cpu, 0x80054320u), 7);
  EXPECT_EQ(svc_log().cpu, &cpu);
  EXPECT_EQ(svc_log().a, 0x80054320u);
  svc_log().answer = 5;
  EXPECT_EQ(psx_svc_netplay_sim_tick(), 1005u);
  EXPECT_EQ(psx_svc_netplay_rb_sticky_bb_pc(), 2005u);
}

TEST_F(ServicesTest, FilledTableForwardsNotificationsAndAddresses) {
  g_psx_services = kSvcFakes;
  ServiceLog &log = svc_log();
  psx_svc_netplay_pump();
  psx_svc_mod_on_vblank();
  EXPECT_EQ(log.calls, (std::vector<std::string>{"netplay_pump", "mod_on_vblank"}));

  psx_svc_netplay_poll_snap(&cpu, 0x80011110u);
  EXPECT_EQ(log.cpu, &cpu);
  EXPECT_EQ(log.a, 0x80011110u);
  log.cpu = nullptr;
  psx_svc_selfcheck_poll(&cpu, 0x80022220u);
  EXPECT_EQ(log.cpu, &cpu);
  EXPECT_EQ(log.a, 0x80022220u);

  psx_svc_mod_instruction(&cpu, 0x80033330u, 0x24420001u);
  EXPECT_EQ(log.a, 0x80033330u);
  EXPECT_EQ(log.b, 0x24420001u);
  EXPECT_EQ(psx_svc_mod_memory_address(&cpu, 0x80044440u, 0x8C820010u, 0x80010000u), 0x80110000u)
      << "the hook's address replaces the computed one";
  EXPECT_EQ(log.a, 0x80044440u);
  EXPECT_EQ(log.b, 0x8C820010u);
  EXPECT_EQ(log.c, 0x80010000u);

  ModCallContext ctx{};
  EXPECT_EQ(psx_svc_mod_context_save(&ctx), 1);
  EXPECT_EQ(ctx.entry_depth, 3);
  EXPECT_EQ(ctx.replacement_depth, 4);
  EXPECT_TRUE(ctx.finish_requested);
  ctx.entry_depth = 9;
  psx_svc_mod_context_restore(&ctx);
  EXPECT_EQ(log.a, 9u);

  psx_svc_mod_counter_add("services.test", 12);
  EXPECT_STREQ(log.name, "services.test");
  EXPECT_EQ(log.a, 12u);
  EXPECT_EQ(log.calls.back(), "mod_counter_add");
}

// The install functions bind the entries to the mod runtime's and the
// session's own entry points; installing twice changes nothing.
TEST_F(ServicesTest, InstallFillsEveryEntry) {
  g_psx_services = PsxServices{};
  psx_netplay_services_install();
  const PsxServices netplay_only = g_psx_services;
  EXPECT_EQ(netplay_only.netplay_active, &psx_netplay_active);
  EXPECT_EQ(netplay_only.netplay_scheduler_resume_pc, &psx_netplay_scheduler_resume_pc);
  EXPECT_EQ(netplay_only.mod_function_entry, nullptr) << "the session fills only its own entries";
  mod_runtime_services_install();
  mod_runtime_services_install();
  psx_netplay_services_install();
  const PsxServices &t = g_psx_services;
  EXPECT_EQ(t.netplay_active, netplay_only.netplay_active);
  EXPECT_EQ(t.mod_function_entry, &psx_mod_function_entry);
  EXPECT_EQ(t.mod_context_save, &mod_runtime_function_entry_context_save);
  EXPECT_EQ(t.mod_on_vblank, &mod_runtime_on_vblank);
  // Every entry is filled: the table is all function pointers.
  static_assert(sizeof(PsxServices) % sizeof(void *) == 0);
  void *slots[sizeof(PsxServices) / sizeof(void *)];
  std::memcpy(slots, &t, sizeof slots);
  for (size_t i = 0; i < sizeof slots / sizeof *slots; ++i) EXPECT_NE(slots[i], nullptr) << "entry " << i;
}

// The scheduler asks the session for a resume PC when the top-level dispatch
// returns, and dispatches there while it answers one.
TEST_F(ServicesTest, SchedulerDispatchesAtTheResumePcTheSessionOffers) {
  const uint32_t kStart = 0x80040000u, kResume = 0x80041000u;
  static std::vector<uint32_t> order;
  order.clear();
  test_bios_set(kStart, [](CPUState *c) {
    order.push_back(c->pc);
    c->pc = 0;
  });
  test_bios_set(kResume, [](CPUState *c) {
    order.push_back(c->pc);
    c->pc = 0;
  });
  g_psx_services = PsxServices{};
  cpu.pc = kStart;
  psx_scheduler_run(&cpu);
  EXPECT_EQ(order, std::vector<uint32_t>{kStart}) << "empty table: no resume";

  g_psx_services.netplay_scheduler_resume_pc = fake_netplay_scheduler_resume_pc;
  svc_log().resume_pcs = {kResume};
  order.clear();
  cpu.pc = kStart;
  psx_scheduler_run(&cpu);
  EXPECT_EQ(order, (std::vector<uint32_t>{kStart, kResume}));
  EXPECT_EQ(svc_log().cpu, &cpu);
  EXPECT_EQ(g_sched_escape.code, static_cast<uint32_t>(PSX_SCHED_ESC_END));
}

// A snapshot is refused while the mod runtime reports a call in progress.
TEST_F(ServicesTest, ResumeContextCheckAsksTheModRuntime) {
  g_cosim_dirty_pump_site = 0;
  psx_snapshot_host_call_reset();
  g_psx_services = PsxServices{};
  EXPECT_EQ(psx_irq_resume_context_snapshot_safe_at(0x80010000u), 1);
  g_psx_services.mod_function_entry_active = fake_mod_function_entry_active;
  svc_log().answer = 1;
  EXPECT_EQ(psx_irq_resume_context_snapshot_safe_at(0x80010000u), 0);
  svc_log().answer = 0;
  EXPECT_EQ(psx_irq_resume_context_snapshot_safe_at(0x80010000u), 1);
  EXPECT_EQ(svc_log().calls.size(), 2u);
}

}  // namespace
}  // namespace core_test
