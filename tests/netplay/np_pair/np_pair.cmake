# The two-machine match runs: the pad_mixer guest program on its own disc,
# the probe preloaded into both programs, and the comparator of the probe's
# record files (compiled into test_netplay with its unit test).
kelvantor_guest_exe(pad_mixer SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/netplay/np_pair/pad_mixer.c INCLUDE ${CMAKE_SOURCE_DIR}/tests/guest)
set(_pad_mixer_exe ${CMAKE_BINARY_DIR}/guest/pad_mixer.exe)
kelvantor_test_disc(pad_mixer ARGS --volume-id PAD_MIXER --boot MIXER.EXE --file MIXER.EXE=${_pad_mixer_exe}
  --gen-file DATA/FILL.BIN=40000 --fill 4 DEPENDS ${_pad_mixer_exe})
add_dependencies(disc_pad_mixer guest_pad_mixer)
# The card-writing variant: a player's Cross press writes a card sector.
kelvantor_guest_exe(pad_mixer_card SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/netplay/np_pair/pad_mixer.c
  INCLUDE ${CMAKE_SOURCE_DIR}/tests/guest DEFINES PAD_MIXER_CARD_WRITES)
set(_pad_mixer_card_exe ${CMAKE_BINARY_DIR}/guest/pad_mixer_card.exe)
kelvantor_test_disc(pad_mixer_card ARGS --volume-id PAD_MIXER --boot MIXER.EXE --file MIXER.EXE=${_pad_mixer_card_exe}
  --gen-file DATA/FILL.BIN=40000 --fill 4 DEPENDS ${_pad_mixer_card_exe})
add_dependencies(disc_pad_mixer_card guest_pad_mixer_card)

add_library(kv_np_probe SHARED ${CMAKE_CURRENT_SOURCE_DIR}/netplay/np_pair/np_probe.cpp)
target_include_directories(kv_np_probe PRIVATE ${CMAKE_SOURCE_DIR})
target_link_options(kv_np_probe PRIVATE "LINKER:-z,now")

target_sources(test_netplay PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/netplay/np_pair/np_compare.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/netplay/np_pair/np_compare_test.cpp)
add_dependencies(test_netplay kelvantor kv_np_probe disc_pad_mixer disc_pad_mixer_card openbios_image)
target_compile_definitions(test_netplay PRIVATE KELVANTOR_NP_PROBE="$<TARGET_FILE:kv_np_probe>")
target_sources(test_netplay PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/netplay/np_pair/pad_mixer_machine_test.cpp)
# The netplay benchmark plays the same disc in the real program; the
# benchmark folder is read after the tests, hence the deferred call.
function(_np_pair_bench_link)
  if(TARGET kelvantor_bench_netplay)
    add_dependencies(kelvantor_bench_netplay kelvantor disc_pad_mixer disc_pad_mixer_card)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _np_pair_bench_link)
