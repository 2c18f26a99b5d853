# The scheduler's switch pairs, each read by a process of its own: the
# variables given and the values the scheduler must latch from them
# ("zero,timesync,auto,diag,adapt,gap1,gap1_grace_ms,grace_floor_ms").
set(_sched_switch_cases
  "rbe_zero_delay|RBE_RB_ZERO_DELAY=1 PSX_RB_ZERO_DELAY=0|1,1,1,0,1,1,-1,8"
  "empty_rbe_ignored|RBE_RB_ZERO_DELAY= PSX_RB_ZERO_DELAY=1|1,1,1,0,1,1,-1,8"
  "rbe_before_psx|RBE_RB_TIMESYNC=0 PSX_RB_TIMESYNC=1|0,0,1,0,1,1,-1,8"
  "psx_when_rbe_unset|PSX_RB_AUTO_DELAY=0|0,1,0,0,1,1,-1,8"
  "non_number_is_unset|RBE_RB_TIMESYNC=off PSX_RB_TIMESYNC=0 RBE_RB_ADAPT_DELAY=0|0,1,1,0,0,1,-1,8"
  "pacing_diag_exactly_one|RBE_CROSS_OS_PACING_DIAG=1|0,1,1,1,1,1,-1,8"
  "pacing_diag_other_text|RBE_CROSS_OS_PACING_DIAG=2 PSX_NETPLAY_CROSS_OS_PACING_DIAG=1|0,1,1,0,1,1,-1,8"
  "gap1_off|PSX_RB_GAP1_INVENT=0|0,1,1,0,1,0,-1,8"
  "gap1_grace_clamped|RBE_RB_GAP1_GRACE_MS=99|0,1,1,0,1,1,40,8"
  "gap1_grace_zero|PSX_RB_GAP1_GRACE_MS=0|0,1,1,0,1,1,0,8"
  "grace_floor_clamped|RBE_RB_INVENT_GRACE_MS=500 PSX_RB_INVENT_GRACE_MS=3|0,1,1,0,1,1,-1,200"
  "grace_floor_zero|RBE_RB_INVENT_GRACE_MS= PSX_RB_INVENT_GRACE_MS=0|0,1,1,0,1,1,-1,0")
foreach(_case IN LISTS _sched_switch_cases)
  string(REPLACE "|" ";" _parts "${_case}")
  list(GET _parts 0 _name)
  list(GET _parts 1 _vars)
  list(GET _parts 2 _expect)
  separate_arguments(_env UNIX_COMMAND "${_vars}")
  list(APPEND _env "KV_SCHED_EXPECT=${_expect}")
  add_test(NAME net_sched_switches_${_name}
           COMMAND test_net --gtest_filter=SchedSwitchEnv.ReadsThePairsOfTheProcessEnvironment)
  set_tests_properties(net_sched_switches_${_name} PROPERTIES TIMEOUT 60 LABELS "none" ENVIRONMENT "${_env}")
endforeach()

# The ICE agent, the session's ICE paths, the host's ICE hub and the ICE
# round-trip probe over the scripted ICE adapter
# (tests/net/ice_scripted/scripted_adapter.h) instead of libnice: the
# program compiles the network library's sources it needs itself, so the
# real adapter of the runtime never links into it.
set(_ice_scripted_net_sources
  net/ice_agent.cpp net/ice_strip.cpp net/host_ice.cpp net/ice_rtt.cpp net/path_ping.cpp net/session.cpp
  net/session_ice.cpp net/session_input.cpp net/session_queues.cpp net/session_state.cpp net/session_stats.cpp
  net/transport.cpp net/link_sim.cpp net/proto.cpp net/os.cpp net/input_hist.cpp net/rb_episode.cpp net/stun.cpp)
list(TRANSFORM _ice_scripted_net_sources PREPEND ${CMAKE_SOURCE_DIR}/)
file(GLOB _ice_scripted_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/net/ice_scripted/*.cpp)
add_executable(test_net_ice_scripted ${_ice_scripted_tests} ${_ice_scripted_net_sources})
kelvantor_test_build(test_net_ice_scripted)
target_include_directories(test_net_ice_scripted PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/net/ice_scripted
  ${CMAKE_CURRENT_SOURCE_DIR}/net/rb_script)
target_link_libraries(test_net_ice_scripted PRIVATE GTest::gtest GTest::gtest_main Threads::Threads)
gtest_discover_tests(test_net_ice_scripted
  PROPERTIES TIMEOUT ${KELVANTOR_TEST_TIMEOUT} LABELS "none"
             SKIP_REGULAR_EXPRESSION "kelvantor: no test is ever skipped"
  DISCOVERY_TIMEOUT 60)
# The chat filter's switch, read once when the word list loads: each value in
# a process of its own, with whether the filter must stay on.
set(_chat_switch_cases "no|no|0" "one|1|1" "zero|0|0" "false_capital|False|0" "empty|EMPTY|1" "yes|yes|1")
foreach(_case IN LISTS _chat_switch_cases)
  string(REPLACE "|" ";" _parts "${_case}")
  list(GET _parts 0 _name)
  list(GET _parts 1 _value)
  list(GET _parts 2 _expect)
  if(_value STREQUAL "EMPTY")
    set(_value "")
  endif()
  add_test(NAME net_chat_filter_switch_${_name}
           COMMAND test_net --gtest_filter=ChatFilterSwitchEnv.FollowsTheProcessEnvironment)
  set_tests_properties(net_chat_filter_switch_${_name} PROPERTIES TIMEOUT 60 LABELS "none"
                       ENVIRONMENT "TNET_CHAT_FILTER=${_value};KV_CHAT_FILTER_EXPECT=${_expect}")
endforeach()

# The chat filter reads its word list beside the running program: the test
# programs get the shipped list as the product does.
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/chat_words.txt
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/net/chat_words.txt ${CMAKE_CURRENT_BINARY_DIR}/chat_words.txt
  DEPENDS ${CMAKE_SOURCE_DIR}/net/chat_words.txt VERBATIM)
add_custom_target(test_net_chat_words DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/chat_words.txt)
add_dependencies(test_net test_net_chat_words)
# The account sign-in's fresh-process probe: the account code alone
# (KELVANTOR_ACCOUNT_SOURCES), so the test shows a new process resuming from
# nothing but the saved file.
add_executable(account_probe ${CMAKE_CURRENT_SOURCE_DIR}/net/account_probe.cpp ${KELVANTOR_ACCOUNT_SOURCES})
target_include_directories(account_probe PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(account_probe PRIVATE OpenSSL::Crypto Threads::Threads)
add_dependencies(test_net account_probe)
target_compile_definitions(test_net PRIVATE KELVANTOR_ACCOUNT_PROBE="$<TARGET_FILE:account_probe>")
