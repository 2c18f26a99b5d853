# A room's mod plan offer: the offer reader and the room commit over a small
# store, compiled into the target so that they run instrumented.
kelvantor_fuzz_target(NAME mod_room_offer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/targets/mod_room_offer_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/mods/mod_netplay.cpp
  LIBS kv_runtime
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/mod_room_offer_seeds MUTATIONS 1500)
