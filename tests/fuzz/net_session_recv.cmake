# Match datagrams into a running session's receive loop over loopback; the
# rings must hold only in-window ticks afterwards, transfer slots and queues
# stay within their bounds.
kelvantor_fuzz_target(NAME net_session_recv
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/net_session_recv_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/net/session.cpp
          ${CMAKE_SOURCE_DIR}/net/session_input.cpp
          ${CMAKE_SOURCE_DIR}/net/session_stats.cpp
          ${CMAKE_SOURCE_DIR}/net/session_state.cpp
          ${CMAKE_SOURCE_DIR}/net/session_queues.cpp
          ${CMAKE_SOURCE_DIR}/net/rb_episode.cpp
          ${CMAKE_SOURCE_DIR}/net/transport.cpp
          ${CMAKE_SOURCE_DIR}/net/link_sim.cpp
          ${CMAKE_SOURCE_DIR}/net/os.cpp
          ${CMAKE_SOURCE_DIR}/net/input_hist.cpp
          ${CMAKE_SOURCE_DIR}/net/proto.cpp
  LIBS kv_runtime
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/net_session_recv_seeds
  MUTATIONS 20000)
