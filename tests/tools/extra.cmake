add_dependencies(test_tools guest_hello)

# Test discs for the disc maker's own tests.
include(TestDiscs)
kelvantor_test_disc(mkdisc_set ARGS
  --volume-id MKDISC_SET --tcb 4 --event 10 --stack 801FFF00
  --gen-file MAIN.EXE=6000 --gen-file DATA/LEVEL.BIN=20480
  --stamp-file DATA/NOTE.TXT=${CMAKE_CURRENT_SOURCE_DIR}/tools/disc_note.txt
  --fill 8
  --audio ramp=1000,sectors=40,index0=150
  --audio tone=441,sectors=30,pregap=150,postgap=75
  --audio pcm=${CMAKE_CURRENT_SOURCE_DIR}/tools/disc_note.txt
  --chd
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tools/disc_note.txt)
kelvantor_test_disc(mkdisc_mode1 ARGS --mode mode1 --no-cue --gen-file MAIN.EXE=3000)
add_dependencies(test_tools disc_mkdisc_set disc_mkdisc_mode1)

# The project's own open BIOS image and the tests that check its layout.
include(OpenBios)
kelvantor_openbios()
add_dependencies(test_tools openbios_image)
add_dependencies(test_tools guest_bios_services)
add_dependencies(test_tools guest_bios_vsync)
add_dependencies(test_tools guest_bios_fileread)

# Discs the open BIOS boots in its tests (cooked images, served by a
# controller double).
set(_ob_guest ${CMAKE_BINARY_DIR}/guest)
kelvantor_test_disc(openbios_services ARGS --mode cooked --no-cue --event 20 --tcb 10
  --boot SERVICES.EXE --file SERVICES.EXE=${_ob_guest}/bios_services.exe
  DEPENDS ${_ob_guest}/bios_services.exe)
kelvantor_test_disc(openbios_fileread ARGS --mode cooked --no-cue
  --boot FREAD.EXE --file FREAD.EXE=${_ob_guest}/bios_fileread.exe --gen-file DATA/BLOB.BIN=5000
  DEPENDS ${_ob_guest}/bios_fileread.exe)
kelvantor_test_disc(openbios_missing ARGS --mode cooked --no-cue --boot MISSING.EXE
  --gen-file OTHER.EXE=4096)
kelvantor_test_disc(openbios_badexe ARGS --mode cooked --no-cue --boot BAD.EXE
  --gen-file BAD.EXE=6144)
add_dependencies(test_tools disc_openbios_services disc_openbios_fileread disc_openbios_missing
  disc_openbios_badexe)
add_dependencies(disc_openbios_services guest_bios_services)
add_dependencies(disc_openbios_fileread guest_bios_fileread)
add_dependencies(test_tools guest_bios_pad)
add_dependencies(test_tools guest_bios_hooks)
add_dependencies(test_tools guest_bios_rcnt)
# The same programs on raw Mode 2 discs with cue sheets, for the CD-ROM
# controller itself.
kelvantor_test_disc(openbios_boot_cd ARGS --event 20 --tcb 10
  --boot SERVICES.EXE --file SERVICES.EXE=${_ob_guest}/bios_services.exe
  DEPENDS ${_ob_guest}/bios_services.exe)
kelvantor_test_disc(openbios_fileread_cd ARGS
  --boot FREAD.EXE --file FREAD.EXE=${_ob_guest}/bios_fileread.exe --gen-file DATA/BLOB.BIN=5000
  DEPENDS ${_ob_guest}/bios_fileread.exe)
add_dependencies(disc_openbios_boot_cd guest_bios_services)
add_dependencies(disc_openbios_fileread_cd guest_bios_fileread)
add_dependencies(test_tools disc_openbios_boot_cd disc_openbios_fileread_cd)
kelvantor_test_disc(openbios_draw_cd ARGS --boot DRAW.EXE --file DRAW.EXE=${_ob_guest}/bios_draw.exe
  DEPENDS ${_ob_guest}/bios_draw.exe)
add_dependencies(disc_openbios_draw_cd guest_bios_draw)
add_dependencies(test_tools disc_openbios_draw_cd)
add_dependencies(test_tools guest_bios_libc)
add_dependencies(test_tools guest_bios_sort)
add_dependencies(test_tools guest_kvlib_ops)
add_dependencies(test_tools guest_pad_decode)
# The HUD labels' translations are rendered from the game's font and labels.
add_test(NAME demo_hud_labels_current COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/demo/hud_labels.py
         --check ${CMAKE_SOURCE_DIR}/tools/demo/translations/hud_labels.toml)
add_dependencies(test_tools guest_bios_start_sr)
add_dependencies(test_tools guest_bios_card guest_bios_pad_bytes guest_demo_card)
add_dependencies(test_tools guest_bios_kernel_table)
kelvantor_test_disc(openbios_cd_remove ARGS --mode cooked --no-cue
  --boot REMOVE.EXE --file REMOVE.EXE=${_ob_guest}/bios_cd_remove.exe --gen-file DATA/BLOB.BIN=5000
  DEPENDS ${_ob_guest}/bios_cd_remove.exe)
add_dependencies(disc_openbios_cd_remove guest_bios_cd_remove)
add_dependencies(test_tools disc_openbios_cd_remove)

# The run command builds the program, the open BIOS and the demo title, and no
# test, fuzz, ThreadSanitizer or bench program.
add_test(NAME run_command_builds_no_tests
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tools/run_targets_check.py
          ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR}/scripts/run-targets.txt)

# Product folders include one another only downwards (scripts/layers.txt):
# the check on this tree, and the check itself on small trees its test makes.
add_test(NAME layer_check
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/check-layers.py --root ${CMAKE_SOURCE_DIR})
add_test(NAME layer_check_script
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tools/layer_check_test.py
          ${CMAKE_SOURCE_DIR}/scripts/check-layers.py)

# The machine's libraries (core, then modules devices gpu cdrom) take no symbol
# that only a higher folder's library defines, so they link in order below the
# rest: the check itself on small archives its test compiles.
add_test(NAME link_layer_check_script
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tools/link_layer_check_test.py
          ${CMAKE_SOURCE_DIR}/scripts/check-link-layers.py)
# ... and the check on this build's libraries; toml11's template instances,
# which the configuration readers above the machine carry too, count as the
# dependency's.
add_test(NAME link_layer_check
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/check-link-layers.py --build ${CMAKE_BINARY_DIR}
          --outside $<TARGET_FILE:toml11::toml11>)

# The demo title's widescreen site finder on small programs it assembles.
add_test(NAME demo_ws_sites_script
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tools/ws_sites_test.py
          ${CMAKE_SOURCE_DIR}/tools/demo/ws_sites.py ${KELVANTOR_MIPS_CC})

# The demo title's sound and level code, and its asset generator.
include(${CMAKE_CURRENT_SOURCE_DIR}/tools/title_sound_level.cmake)
