// The trace hook table (core/trace_hooks.h): that every program starts with
// the debug server's bodies in it, what the machine's calls do while the table
// is empty (the machine without a debugger), and that a filled table receives
// every call with its arguments and hands back its results.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/trace_hooks.h"
#include "debug/interp_report.h"
#include "debug/machine_trace_hooks.h"

namespace trace_hooks_test {
namespace {

// Puts a table in place for one test and restores the filled one.
class TableScope {
 public:
  explicit TableScope(const PsxTraceHooks &hooks) : old_(g_psx_trace_hooks) { g_psx_trace_hooks = hooks; }
  ~TableScope() { g_psx_trace_hooks = old_; }
  TableScope(const TableScope &) = delete;
  TableScope &operator=(const TableScope &) = delete;

 private:
  PsxTraceHooks old_;
};

// The table is filled before main runs (app/machine_hooks.cpp), each entry
// with its body; the list names every entry of the table.
TEST(TraceHooksStartUp, EveryEntryHoldsTheDebugServersBody) {
  const PsxTraceHooks &h = g_psx_trace_hooks;
  struct Entry {
    const char *name;
    const void *have, *want;
  };
  const Entry entries[] = {
      {"fatal_halt", reinterpret_cast<const void *>(h.fatal_halt), reinterpret_cast<const void *>(debug_fatal_halt)},
      {"refuse_exit", reinterpret_cast<const void *>(h.refuse_exit), reinterpret_cast<const void *>(debug_refuse_exit)},
      {"crash_trace_dump", reinterpret_cast<const void *>(h.crash_trace_dump),
       reinterpret_cast<const void *>(debug_crash_trace_dump)},
      {"server_poll", reinterpret_cast<const void *>(h.server_poll),
       reinterpret_cast<const void *>(debug_server_serve_pending)},
      {"fntrace_is_game_started", reinterpret_cast<const void *>(h.fntrace_is_game_started),
       reinterpret_cast<const void *>(debug_fntrace_is_game_started)},
      {"fntrace_record", reinterpret_cast<const void *>(h.fntrace_record),
       reinterpret_cast<const void *>(debug_fntrace_record)},
      {"fntrace_maybe_mark_game_started", reinterpret_cast<const void *>(h.fntrace_maybe_mark_game_started),
       reinterpret_cast<const void *>(debug_fntrace_maybe_mark_game_started)},
      {"ram_read_watch", reinterpret_cast<const void *>(h.ram_read_watch),
       reinterpret_cast<const void *>(debug_ram_read_watch_note)},
      {"parity_note_write", reinterpret_cast<const void *>(h.parity_note_write),
       reinterpret_cast<const void *>(debug_parity_trace_note_write)},
      {"parity_is_armed", reinterpret_cast<const void *>(h.parity_is_armed),
       reinterpret_cast<const void *>(debug_parity_trace_is_armed)},
      {"parity_record", reinterpret_cast<const void *>(h.parity_record),
       reinterpret_cast<const void *>(debug_parity_trace_record)},
      {"card_data_writes_check", reinterpret_cast<const void *>(h.card_data_writes_check),
       reinterpret_cast<const void *>(debug_card_data_writes_check)},
      {"card_data_writes_arm", reinterpret_cast<const void *>(h.card_data_writes_arm),
       reinterpret_cast<const void *>(debug_card_data_writes_arm)},
      {"card_read_summary_record", reinterpret_cast<const void *>(h.card_read_summary_record),
       reinterpret_cast<const void *>(debug_card_read_summary_record)},
      {"update_poll", reinterpret_cast<const void *>(h.update_poll),
       reinterpret_cast<const void *>(debug_pad_update_poll)},
      {"input_route_consumed", reinterpret_cast<const void *>(h.input_route_consumed),
       reinterpret_cast<const void *>(debug_input_route_consumed)},
      {"event_record", reinterpret_cast<const void *>(h.event_record),
       reinterpret_cast<const void *>(debug_event_ring_record_aux)},
      {"device_trace_note", reinterpret_cast<const void *>(h.device_trace_note),
       reinterpret_cast<const void *>(debug_device_trace_note)},
      {"publish_note", reinterpret_cast<const void *>(h.publish_note),
       reinterpret_cast<const void *>(debug_publish_note)},
      {"unknown_dispatch_record", reinterpret_cast<const void *>(h.unknown_dispatch_record),
       reinterpret_cast<const void *>(debug_unknown_dispatch_record)},
      {"gpu_timeline_note", reinterpret_cast<const void *>(h.gpu_timeline_note),
       reinterpret_cast<const void *>(debug_gpu_timeline_note)},
      {"host_span_begin", reinterpret_cast<const void *>(h.host_span_begin),
       reinterpret_cast<const void *>(debug_host_span_begin)},
      {"host_span_end", reinterpret_cast<const void *>(h.host_span_end),
       reinterpret_cast<const void *>(debug_host_span_end)},
      {"interp_preload_counters", reinterpret_cast<const void *>(h.interp_preload_counters),
       reinterpret_cast<const void *>(debug_interp_preload_counters)},
      {"interp_preload_close", reinterpret_cast<const void *>(h.interp_preload_close),
       reinterpret_cast<const void *>(debug_interp_preload_close)},
  };
  EXPECT_EQ(sizeof entries / sizeof entries[0], sizeof(PsxTraceHooks) / sizeof(void (*)())) << "an entry is not listed";
  for (const Entry &e : entries) EXPECT_EQ(e.have, e.want) << e.name;
}

TEST(TraceHooksEmpty, QueriesAnswerAsWithoutADebugger) {
  TableScope scope(PsxTraceHooks{});
  EXPECT_EQ(fntrace_is_game_started(), 0);
  EXPECT_EQ(parity_trace_is_armed(), 0);
  EXPECT_EQ(debug_server_input_route_consumed(), 0u);
  EXPECT_EQ(gpu_timeline_note(1, 2, 3), 0u);
  EXPECT_EQ(host_span_begin(), 0u);
  // The pad reports its own buttons.
  EXPECT_EQ(debug_server_update_poll(0, 0x5A3Cu), 0x5A3Cu);
  EXPECT_EQ(debug_server_update_poll(1, 0xFFFFu), 0xFFFFu);
  // The preload summary stays open and untouched; its table keeps its counts.
  InterpPreloadSummary s{};
  const uint64_t counters[5] = {1, 2, 3, 4, 5};
  psx_interp_preload_counters(&s, counters, nullptr);
  EXPECT_EQ(s.interp[0], 0u);
  EXPECT_EQ(psx_interp_preload_close(nullptr, 0, 0x10000u, 0, 0, 7, &s), &s);
  EXPECT_EQ(s.closed, 0);
  EXPECT_EQ(s.frame, 0u);
  // Recording calls do nothing and return.
  event_ring_record(3, 0);
  event_ring_record_aux(9, 16, 1);
  host_span_end(5, 0, 1);
  psx_crash_trace_dump("reason");
  debug_server_poll();
}

TEST(TraceHooksEmpty, FatalHaltPrintsTheReasonAndEndsWithStatusOne) {
  EXPECT_EXIT(
      {
        g_psx_trace_hooks = PsxTraceHooks{};
        psx_fatal_halt("bus exploded");
      },
      ::testing::ExitedWithCode(1), "kelvantor: FATAL: bus exploded");
  EXPECT_EXIT(
      {
        g_psx_trace_hooks = PsxTraceHooks{};
        psx_fatal_halt(nullptr);
      },
      ::testing::ExitedWithCode(1), "kelvantor: FATAL: \\(fatal\\)");
}

TEST(TraceHooksEmpty, RefusalExitWritesItsMessageAndEndsWithItsStatus) {
  EXPECT_EXIT(
      {
        g_psx_trace_hooks = PsxTraceHooks{};
        psx_refuse_exit(7, "model cannot follow\n");
      },
      ::testing::ExitedWithCode(7), "model cannot follow");
}

// An entry that returns cannot resume the guest: the halt ends the process
// as the empty entry does.
TEST(TraceHooksFilled, FatalHaltEntryThatReturnsStillEnds) {
  EXPECT_EXIT(
      {
        PsxTraceHooks h{};
        h.fatal_halt = [](const char *m) { std::fprintf(stderr, "entry saw %s\n", m); };
        g_psx_trace_hooks = h;
        psx_fatal_halt("late");
      },
      ::testing::ExitedWithCode(1), "entry saw late\nkelvantor: FATAL: late");
}

// --- The recording table: one line a call ---

std::vector<std::string> g_calls;
void rec(const std::string &line) { g_calls.push_back(line); }
std::string n(uint64_t v) { return std::to_string(v); }

PsxTraceHooks recording_table() {
  PsxTraceHooks h{};
  h.crash_trace_dump = [](const char *r) { rec(std::string("crash_trace_dump ") + r); };
  h.server_poll = [] { rec("server_poll"); };
  h.fntrace_is_game_started = [] { return 1; };
  h.fntrace_record = [](CPUState *, uint32_t t) { rec("fntrace_record " + n(t)); };
  h.fntrace_maybe_mark_game_started = [](CPUState *, uint32_t pc) { rec("maybe_mark " + n(pc)); };
  h.ram_read_watch = [](uint32_t o, uint32_t v) { rec("ram_read_watch " + n(o) + " " + n(v)); };
  h.parity_note_write = [](uint32_t o, uint32_t s, uint32_t pc) {
    rec("parity_note_write " + n(o) + " " + n(s) + " " + n(pc));
  };
  h.parity_is_armed = [] { return 1; };
  h.parity_record = [](uint32_t k, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t v, PsxParityReader r, CPUState *) {
    rec("parity_record " + n(k) + " " + n(pc) + " " + n(ra) + " " + n(sp) + " " + n(v) + (r ? " reader" : ""));
  };
  h.card_data_writes_check = [](uint32_t o, uint32_t v, uint32_t s) {
    rec("card_check " + n(o) + " " + n(v) + " " + n(s));
  };
  h.card_data_writes_arm = [](uint8_t b, uint8_t st, int32_t i, int32_t sl) {
    rec("card_arm " + n(b) + " " + n(st) + " " + std::to_string(i) + " " + std::to_string(sl));
  };
  h.card_read_summary_record = [](int32_t sl, uint8_t c, uint16_t sec, uint8_t sum, int32_t i, const uint8_t d[128]) {
    rec("card_read " + std::to_string(sl) + " " + n(c) + " " + n(sec) + " " + n(sum) + " " + std::to_string(i) + " " +
        n(d[0]));
  };
  h.update_poll = [](int port, uint16_t b) { return static_cast<uint16_t>(b ^ (port + 1)); };
  h.input_route_consumed = [] { return 41u; };
  h.event_record = [](uint32_t k, uint32_t d, uint32_t a) { rec("event " + n(k) + " " + n(d) + " " + n(a)); };
  h.device_trace_note = [](uint32_t k, uint32_t v) { rec("device " + n(k) + " " + n(v)); };
  h.publish_note = [](uint32_t k, uint32_t t, uint32_t v) { rec("publish " + n(k) + " " + n(t) + " " + n(v)); };
  h.unknown_dispatch_record = [](uint32_t t, uint32_t p, uint32_t ra, uint32_t a0, uint32_t a1) {
    rec("unknown " + n(t) + " " + n(p) + " " + n(ra) + " " + n(a0) + " " + n(a1));
  };
  h.gpu_timeline_note = [](uint32_t k, uint32_t a, uint32_t b) -> uint64_t {
    rec("timeline " + n(k) + " " + n(a) + " " + n(b));
    return 99;
  };
  h.host_span_begin = []() -> uint64_t { return 1234; };
  h.host_span_end = [](uint32_t k, uint64_t s, uint32_t a) { rec("span " + n(k) + " " + n(s) + " " + n(a)); };
  h.interp_preload_counters = [](InterpPreloadSummary *, const uint64_t c[5], const uint64_t *) {
    rec("preload_counters " + n(c[4]));
  };
  h.interp_preload_close = [](PcStatEntry *, uint32_t count, uint32_t kernel_end, uint32_t, uint32_t, uint64_t frame,
                              InterpPreloadSummary *) -> InterpPreloadSummary * {
    rec("preload_close " + n(count) + " " + n(kernel_end) + " " + n(frame));
    return nullptr;
  };
  return h;
}

uint32_t reader(CPUState *, uint32_t) { return 0; }

TEST(TraceHooksFilled, EveryForwarderReachesItsEntryWithItsArguments) {
  g_calls.clear();
  TableScope scope(recording_table());
  const uint8_t data[128] = {0xAB};
  const uint64_t counters[5] = {0, 0, 0, 0, 77};
  InterpPreloadSummary s{};
  psx_crash_trace_dump("why");
  debug_server_poll();
  fntrace_record(nullptr, 0x80010000u);
  fntrace_maybe_mark_game_started(nullptr, 0x80020000u);
  debug_server_trace_ram_read_watch(16, 17);
  parity_trace_note_write(0x100, 4, 0x80030000u);
  parity_trace_record(3, 1, 2, 3, 4, reader, nullptr);
  card_data_writes_check(0x200, 0x5A, 1);
  card_data_writes_arm(0x5A, 10, -1, 1);
  card_read_summary_record(1, 0x52, 63, 0x11, 5, data);
  event_ring_record(3, 2);
  event_ring_record_aux(9, 17, 6);
  device_trace_note(4, 8);
  psx_publish_note(7, 0x80040000u, 9);
  psx_unknown_dispatch_record(1, 2, 3, 4, 5);
  host_span_end(16, 1234, 300);
  psx_interp_preload_counters(&s, counters, nullptr);
  const std::vector<std::string> want = {
      "crash_trace_dump why",
      "server_poll",
      "fntrace_record 2147549184",
      "maybe_mark 2147614720",
      "ram_read_watch 16 17",
      "parity_note_write 256 4 2147680256",
      "parity_record 3 1 2 3 4 reader",
      "card_check 512 90 1",
      "card_arm 90 10 -1 1",
      "card_read 1 82 63 17 5 171",
      "event 3 2 0",
      "event 9 17 6",
      "device 4 8",
      "publish 7 2147745792 9",
      "unknown 1 2 3 4 5",
      "span 16 1234 300",
      "preload_counters 77",
  };
  EXPECT_EQ(g_calls, want);
}

TEST(TraceHooksFilled, ResultsComeFromTheEntries) {
  g_calls.clear();
  TableScope scope(recording_table());
  InterpPreloadSummary s{};
  EXPECT_EQ(fntrace_is_game_started(), 1);
  EXPECT_EQ(parity_trace_is_armed(), 1);
  EXPECT_EQ(debug_server_input_route_consumed(), 41u);
  EXPECT_EQ(debug_server_update_poll(0, 0x00F0u), 0x00F1u);
  EXPECT_EQ(debug_server_update_poll(1, 0x00F0u), 0x00F2u);
  EXPECT_EQ(host_span_begin(), 1234u);
  EXPECT_EQ(gpu_timeline_note(2, 3, 4), 99u);
  EXPECT_EQ(psx_interp_preload_close(nullptr, 12, 0x10000u, 0, 0, 8, &s), nullptr);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"timeline 2 3 4", "preload_close 12 65536 8"}));
}

}  // namespace
}  // namespace trace_hooks_test
