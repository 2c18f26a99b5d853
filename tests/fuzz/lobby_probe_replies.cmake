# The lobby's probe replies from the network: the automatch probe's answer
# (a nonce at offset 6) and the list probe's PONGs matched to the pings of
# a list measurement. Datagrams arrive over loopback from the target itself.
kelvantor_fuzz_target(NAME lobby_probe_replies
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/lobby_probe_replies_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/lobby/psx_lobby_automatch.cpp
          ${CMAKE_SOURCE_DIR}/lobby/psx_lobby_probes.cpp
          ${CMAKE_SOURCE_DIR}/net/rtt_probe.cpp
  LIBS kv_runtime
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/lobby_probe_replies_seeds
  MUTATIONS 6000)
