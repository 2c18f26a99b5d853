# The snapshot tests boot whole machines from test discs on the open BIOS.
include(OpenBios)
kelvantor_openbios()
add_dependencies(test_state disc_machine_scene openbios_image)
# The device churn program on a disc of its own, its sectors read every frame.
include(TestDiscs)
kelvantor_test_disc(state_churn ARGS --volume-id STATE_CHURN --boot CHURN.EXE
  --file CHURN.EXE=${CMAKE_BINARY_DIR}/guest/state_churn.exe --gen-file DATA/CHURN.BIN=65536 --fill 4
  DEPENDS ${CMAKE_BINARY_DIR}/guest/state_churn.exe)
add_dependencies(disc_state_churn guest_state_churn)
add_dependencies(test_state disc_state_churn)
# The same program for 2,400 frames, for power-on replays.
kelvantor_test_disc(state_churn_long ARGS --volume-id STATE_CHURN --boot CHURN.EXE
  --file CHURN.EXE=${CMAKE_BINARY_DIR}/guest/state_churn_long.exe --gen-file DATA/CHURN.BIN=65536 --fill 4
  DEPENDS ${CMAKE_BINARY_DIR}/guest/state_churn_long.exe)
add_dependencies(disc_state_churn_long guest_state_churn_long)
add_dependencies(test_state disc_state_churn_long)
# A two-disc set for routes that change the disc: the same marker program on
# both, each disc's first file (LBA 21) naming its disc.
foreach(_n 1 2)
  set(_text ${CMAKE_CURRENT_BINARY_DIR}/route_disc${_n}_marker.txt)
  if(_n EQUAL 1)
    file(WRITE ${_text} "ROUTE DISC ONE\n")
  else()
    file(WRITE ${_text} "ROUTE DISC TWO\n")
  endif()
  kelvantor_test_disc(route_disc${_n} ARGS --volume-id ROUTE_DISC${_n} --boot DSWAP.EXE
    --file A_MARKER.TXT=${_text} --file DSWAP.EXE=${CMAKE_BINARY_DIR}/guest/route_disc_marker.exe
    DEPENDS ${CMAKE_BINARY_DIR}/guest/route_disc_marker.exe)
  add_dependencies(disc_route_disc${_n} guest_route_disc_marker)
  add_dependencies(test_state disc_route_disc${_n})
endforeach()
# The save-state session tests run the real program and its bundled BIOS.
add_dependencies(test_state kelvantor)
# The real-session save-state tests run whole guest sessions, two or three at
# once; on a loaded machine they need more than the default two minutes.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/state_session_timeouts.cmake
  "foreach(_t SavestateSession.ASaveAtFrame120LoadedAtFrame360RepeatsTheGuestsFrames\n"
  "    SavestateSession.TheRealProgramLoadsASlotAtStartAndContinuesLikeAnUninterruptedRun\n"
  "    SavestateSession.ARewindJumpDropsNewerSnapshotsAndCapturesOnFromItsTick)\n"
  "  set_tests_properties(\${_t} PROPERTIES TIMEOUT 300)\n"
  "endforeach()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/state_session_timeouts.cmake)
# The input-route program tests run the real program two or three times each.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/input_route_timeouts.cmake
  "foreach(_t InputRouteProgram.MarkersAreRecordedThenMatchedAndAMismatchEndsWithStatus3\n"
  "    InputRouteProgram.OlderGenerationsDriveThePadAndIdentityRoutesAreRefused\n"
  "    InputRouteProgram.ConsoleEventsChangeTheDiscOfATwoDiscTitle)\n"
  "  set_tests_properties(\${_t} PROPERTIES TIMEOUT 300)\n"
  "endforeach()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/input_route_timeouts.cmake)
# The replay program tests record and play whole sessions; the power-on one
# records 2,000 frames; the limits test records a million frames.
add_dependencies(test_state disc_state_churn_long)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/replay_program_timeouts.cmake
  "set_tests_properties(ReplayProgram.AnAnchorReplayPlaysInSyncAndAPatchedOrTruncatedOneDoesNot PROPERTIES TIMEOUT 600)\n"
  "set_tests_properties(ReplayProgram.APowerOnReplayOf2000FramesKeepsItsPartialCopyUntilSaved PROPERTIES TIMEOUT 600)\n"
  "set_tests_properties(ReplayProgram.APowerOnReplayPlaysInSyncAndIsRefusedWhereItCannotStart PROPERTIES TIMEOUT 300)\n"
  "set_tests_properties(ReplaySession.RecordingsStopAtTheLengthAndStepLimits PROPERTIES TIMEOUT 600)\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/replay_program_timeouts.cmake)
