# The readers of outside data in reaching a host: LAN room beacons, the
# round-trip probe's datagrams, STUN binding responses, the router's
# answers (SSDP, UPnP description and SOAP, NAT-PMP, route listing, HTTP
# split) and the HTTP client's header scan.
kelvantor_fuzz_target(NAME net_reach_beacon
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/net_reach_beacon_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/net/lan_beacon.cpp
          ${CMAKE_SOURCE_DIR}/net/os.cpp
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/net_reach_beacon_seeds
  MUTATIONS 20000)
kelvantor_fuzz_target(NAME net_reach_datagrams
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/net_reach_datagrams_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/net/rtt_probe.cpp
          ${CMAKE_SOURCE_DIR}/net/stun.cpp
          ${CMAKE_SOURCE_DIR}/net/host_port.cpp
          ${CMAKE_SOURCE_DIR}/net/http_client.cpp
          ${CMAKE_SOURCE_DIR}/net/router_msg.cpp
          ${CMAKE_SOURCE_DIR}/net/os.cpp
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/net_reach_datagrams_seeds
  MUTATIONS 20000)
kelvantor_fuzz_target(NAME net_reach_router
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/net_reach_router_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/net/router_msg.cpp
          ${CMAKE_SOURCE_DIR}/net/http_client.cpp
          ${CMAKE_SOURCE_DIR}/net/os.cpp
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/net_reach_router_seeds
  MUTATIONS 20000)
