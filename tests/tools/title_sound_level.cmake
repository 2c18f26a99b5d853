# The demo title's sound and level code on a disc of its own: the guest
# program tests/guest/title_sound_level.c linked with the game's audio.c and
# level.c, the title's instrument bank and a CD audio track, and level files
# good and damaged, all from the title's asset generator.
set(_tsl_assets ${CMAKE_SOURCE_DIR}/tools/demo/assets)
set(_tsl_game ${CMAKE_SOURCE_DIR}/tools/demo/game)
kelvantor_guest_exe(title_sound_level
  SOURCES ${CMAKE_SOURCE_DIR}/tests/guest/title_sound_level.c ${_tsl_game}/audio.c ${_tsl_game}/level.c
          ${KELVANTOR_GUEST_DIR}/kvlib.c
  INCLUDE ${_tsl_game}
  DEPENDS ${_tsl_game}/game.h ${KELVANTOR_GUEST_DIR}/spu.h ${KELVANTOR_GUEST_DIR}/cd.h
          ${KELVANTOR_GUEST_DIR}/kvlib.h ${KELVANTOR_GUEST_DIR}/bios.h)

set(_tsl_files ${CMAKE_BINARY_DIR}/discs/title_sound_level/files)
set(_tsl_outputs ${_tsl_files}/SOUND.VB ${_tsl_files}/BADSOUND.VB ${_tsl_files}/TRACK2.PCM)
set(_tsl_args --boot TSL.EXE --file TSL.EXE=${CMAKE_BINARY_DIR}/guest/title_sound_level.exe)
foreach(n RANGE 1 8)
  list(APPEND _tsl_outputs ${_tsl_files}/LEVEL${n}.BIN)
  list(APPEND _tsl_args --file DATA/LEVEL${n}.BIN=${_tsl_files}/LEVEL${n}.BIN)
endforeach()
list(APPEND _tsl_args --audio pcm=${_tsl_files}/TRACK2.PCM)
add_custom_command(
  OUTPUT ${_tsl_outputs}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tools/title_sound_level_fixtures.py ${_tsl_assets} ${_tsl_files}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tools/title_sound_level_fixtures.py ${_tsl_assets}/make_assets.py
  COMMENT "Generating the title_sound_level disc's files"
  VERBATIM)
# The disc, and the same disc with the instrument bank damaged.
foreach(_tsl_disc title_sound_level title_sound_bad_bank)
  set(_tsl_bank SOUND.VB)
  if(_tsl_disc STREQUAL "title_sound_bad_bank")
    set(_tsl_bank BADSOUND.VB)
  endif()
  kelvantor_test_disc(${_tsl_disc} ARGS ${_tsl_args} --file DATA/SOUND.VB=${_tsl_files}/${_tsl_bank}
    DEPENDS ${CMAKE_BINARY_DIR}/guest/title_sound_level.exe ${_tsl_outputs})
  add_dependencies(disc_${_tsl_disc} guest_title_sound_level)
  add_dependencies(test_tools disc_${_tsl_disc})
endforeach()

# The asset generator itself: levels, the ADPCM coder, the bank, the track.
add_test(NAME demo_assets_script
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tools/demo_assets_test.py ${_tsl_assets})
