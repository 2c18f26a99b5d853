# ROM patches chosen by the player (IPS, IPS32, BPS): applied in memory.
kelvantor_fuzz_target(NAME rom_patch
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rom_patch_fuzz.cpp ${CMAKE_SOURCE_DIR}/launcher/rom_patch.cpp
          ${CMAKE_SOURCE_DIR}/launcher/launcher_digests.cpp ${CMAKE_SOURCE_DIR}/core/hash.cpp
  LIBS OpenSSL::Crypto
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/rom_patch_seeds)
