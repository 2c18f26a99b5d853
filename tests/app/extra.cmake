# The process tests run the real program; the disc tests need two discs that
# differ only in their boot serial.
include(TestDiscs)
kelvantor_test_disc(app_slus ARGS --volume-id KV_APP --boot SLUS_123.45 --gen-file SLUS_123.45=2048)
kelvantor_test_disc(app_sles ARGS --volume-id KV_APP --boot SLES_543.21 --gen-file SLES_543.21=2048)
add_dependencies(test_app kelvantor disc_app_slus disc_app_sles)

# --- Whole-machine runs: discs booted by the open BIOS from reset ---
include(TestDiscs)
include(OpenBios)
kelvantor_openbios()
set(_machine_guest ${CMAKE_BINARY_DIR}/guest)
set(_machine_programs machine_hello machine_scene machine_exit machine_pad_watch bios_fileread bios_pad ws_wide_scene
  gpu_fifo_ports irq_after_write vblank_cd_scene gpu_texture_busy)
foreach(_p IN LISTS _machine_programs)
  add_dependencies(test_app guest_${_p})
endforeach()
# <disc name> <file name on the disc> <guest program>
set(_machine_discs
  "machine_hello HELLO.EXE machine_hello"
  "machine_scene SCENE.EXE machine_scene"
  "machine_exit EXIT.EXE machine_exit"
  "machine_pad PAD.EXE bios_pad"
  "machine_pad_watch WATCH.EXE machine_pad_watch"
  "machine_widescreen WIDE.EXE ws_wide_scene"
  "machine_gpu_ports GPU.EXE gpu_fifo_ports"
  "machine_irq_write IRQW.EXE irq_after_write"
  "machine_vblank_cd VBCD.EXE vblank_cd_scene"
  "machine_texture_busy TEXBUSY.EXE gpu_texture_busy")
foreach(_d IN LISTS _machine_discs)
  separate_arguments(_d)
  list(GET _d 0 _disc)
  list(GET _d 1 _file)
  list(GET _d 2 _prog)
  kelvantor_test_disc(${_disc} ARGS --volume-id MACHINE_TEST --boot ${_file}
    --file ${_file}=${_machine_guest}/${_prog}.exe DEPENDS ${_machine_guest}/${_prog}.exe)
  add_dependencies(disc_${_disc} guest_${_prog})
  add_dependencies(test_app disc_${_disc})
endforeach()
kelvantor_test_disc(machine_fileread ARGS --volume-id MACHINE_TEST --boot FREAD.EXE
  --file FREAD.EXE=${_machine_guest}/bios_fileread.exe --gen-file DATA/BLOB.BIN=5000 --fill 4
  DEPENDS ${_machine_guest}/bios_fileread.exe)
add_dependencies(disc_machine_fileread guest_bios_fileread)
# Discs that cannot boot: one image file each, so a test can patch a copy.
kelvantor_test_disc(machine_missing ARGS --mode mode2 --no-cue --boot MISSING.EXE --gen-file OTHER.EXE=4096)
kelvantor_test_disc(machine_badexe ARGS --mode mode2 --no-cue --boot BAD.EXE --gen-file BAD.EXE=6144)
add_dependencies(test_app disc_machine_fileread disc_machine_missing disc_machine_badexe openbios_image)
# The whole-machine benchmark runs on the same harness, discs and BIOS image;
# the benchmark folder is read after the tests, hence the deferred call.
function(_machine_bench_link)
  if(TARGET kelvantor_bench_machine)
    target_link_libraries(kelvantor_bench_machine PRIVATE kv_test_support)
    add_dependencies(kelvantor_bench_machine disc_machine_hello disc_machine_scene openbios_image)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _machine_bench_link)
# The headless session: the demo discs and the open BIOS (built with the
# program), and the guest program that counts blanks for the frame tests.
add_dependencies(test_app demo_demo demo_demo_end openbios_image guest_bios_vsync)
# The demo program compiled into modules by the build, for the compiled run.
add_dependencies(test_app demo_compiled)
kelvantor_test_disc(session_card ARGS --volume-id KV_CARD --boot SLUS_900.03
  --file SLUS_900.03=${CMAKE_BINARY_DIR}/guest/session_card.exe DEPENDS ${CMAKE_BINARY_DIR}/guest/session_card.exe)
add_dependencies(disc_session_card guest_session_card)
add_dependencies(test_app disc_session_card)
# GetID's region string from the real program: a disc naming a PAL serial,
# and one without a serial.
set(_getid_exe ${CMAKE_BINARY_DIR}/guest/session_getid.exe)
kelvantor_test_disc(getid_sles ARGS --volume-id KV_GETID --boot SLES_123.45 --file SLES_123.45=${_getid_exe}
  DEPENDS ${_getid_exe})
kelvantor_test_disc(getid_plain ARGS --volume-id KV_GETID --boot GETID.EXE --file GETID.EXE=${_getid_exe}
  DEPENDS ${_getid_exe})
add_dependencies(disc_getid_sles guest_session_getid)
add_dependencies(disc_getid_plain guest_session_getid)
add_dependencies(test_app disc_getid_sles disc_getid_plain)
# The demo program on a CHD image (chdman's default codecs). The disc is
# padded: chdman 0.251 writes compressed CHDs of very small data discs that
# it cannot read back.
kelvantor_test_disc(demo_chd ARGS --volume-id KELVANTOR_DEMO --boot SLUS_900.01
  --file SLUS_900.01=${CMAKE_BINARY_DIR}/demo/demo.exe --fill 64 --chd
  DEPENDS ${CMAKE_BINARY_DIR}/demo/demo.exe)
add_dependencies(disc_demo_chd demo_demo)
add_dependencies(test_app disc_demo_chd)
# The demo program on a cooked ISO image, for the boot of every image format.
kelvantor_test_disc(demo_iso ARGS --volume-id KELVANTOR_DEMO --boot SLUS_900.01
  --file SLUS_900.01=${CMAKE_BINARY_DIR}/demo/demo.exe --mode cooked --no-cue
  DEPENDS ${CMAKE_BINARY_DIR}/demo/demo.exe)
add_dependencies(disc_demo_iso demo_demo)
add_dependencies(test_app disc_demo_iso)
add_dependencies(test_app guest_idle_vblank_wait)
# The idle-skip benchmark runs the VBlank-wait program on the open BIOS.
function(_idle_skip_bench_link)
  if(TARGET kelvantor_bench_idle_skip)
    target_link_libraries(kelvantor_bench_idle_skip PRIVATE kv_test_support)
    add_dependencies(kelvantor_bench_idle_skip guest_idle_vblank_wait_600 openbios_image)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _idle_skip_bench_link)
# The window-title test reads the program's window through Xlib on the test's Xvfb.
find_package(X11 REQUIRED)
target_link_libraries(test_app PRIVATE X11::X11)
# The launcher bridge's disc check on one disc as cue/bin and as CHD (padded
# like the demo CHD).
kelvantor_test_disc(launcher_slus ARGS --volume-id KV_APP --boot SLUS_123.45 --gen-file SLUS_123.45=2048
  --fill 64 --chd)
add_dependencies(test_app disc_launcher_slus)

# The launcher window test closes the window as a window manager would,
# through Xlib; the return-to-launcher test types into the game's window
# through XTest.
find_package(X11 REQUIRED)
target_link_libraries(test_app PRIVATE X11::X11 X11::Xtst)
# The HD-texture feature's run draws the sprites of the texture tests' disc.
add_dependencies(test_app disc_hd_texture_sprites)

# --- The demo title: its disc and ELF for the whole-machine runs, and its
# shipped folders for the runs of the real program ---
add_dependencies(test_app title_folder title_end_folder)

# The admission barrier's tests hold a session against the scripted match
# peer.
target_link_libraries(test_app PRIVATE kv_rb_script)
