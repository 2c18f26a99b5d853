# The layout checks compile as strict C11: the launcher interface records must
# read the same from C as from C++.
target_sources(test_launcher PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/launcher/layout_c11.c)
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/launcher/layout_c11.c PROPERTIES
  COMPILE_OPTIONS "-std=c11;-pedantic-errors")
# The SDL3 glue's one shown-window case types through XTest.
find_package(X11 REQUIRED)
target_link_libraries(test_launcher PRIVATE X11::X11 X11::Xtst)
# The launcher asset checks read the pictures and fonts the build puts beside the program.
add_dependencies(test_launcher kelvantor_assets)
# The START FROM writers' test saves a slot from the state tests' churn disc
# on the open BIOS; the blank-card test reads the new card with a guest
# program over the card port.
add_dependencies(test_launcher disc_state_churn openbios_image guest_card_frames)
# The Mods page's test over the runtime's provider starts it on the mod tests' disc.
add_dependencies(test_launcher disc_mod_plan)
