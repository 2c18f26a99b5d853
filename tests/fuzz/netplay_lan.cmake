# The LAN JOIN identity readers (build version and game name lines) and the
# BIOS CRC parser of the netplay policy.
kelvantor_fuzz_target(NAME netplay_lan
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/netplay_lan_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/netplay/netplay_policy.cpp
  LIBS kv_runtime
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/netplay_lan_seeds
  MUTATIONS 20000)
