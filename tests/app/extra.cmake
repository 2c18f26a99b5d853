# The process tests run the real program; the disc tests need two discs that
# differ only in their boot serial.
include(TestDiscs)
kelvantor_test_disc(app_slus ARGS --volume-id KV_APP --boot SLUS_123.45 --gen-file SLUS_123.45=2048)
kelvantor_test_disc(app_sles ARGS --volume-id KV_APP --boot SLES_543.21 --gen-file SLES_543.21=2048)
add_dependencies(test_app kelvantor disc_app_slus disc_app_sles)
# The headless session: the demo discs and the open BIOS (built with the
# program), and the guest program that counts blanks for the frame tests.
add_dependencies(test_app demo_demo demo_demo_end openbios_image guest_bios_vsync)
kelvantor_test_disc(session_card ARGS --volume-id KV_CARD --boot SLUS_900.03
  --file SLUS_900.03=${CMAKE_BINARY_DIR}/guest/session_card.exe DEPENDS ${CMAKE_BINARY_DIR}/guest/session_card.exe)
add_dependencies(disc_session_card guest_session_card)
add_dependencies(test_app disc_session_card)
