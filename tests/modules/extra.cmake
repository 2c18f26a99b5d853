# Stand-in compiled modules for the loader tests: one working module and one
# broken variant per refusal.
set(_fx_src ${CMAKE_CURRENT_SOURCE_DIR}/modules/fixtures/fixture_module.cpp)
set(_fx_dir ${CMAKE_BINARY_DIR}/tests/modules/fixtures)
foreach(_fx IN ITEMS good wrong_abi no_abi no_init no_flush no_second pair self_write bad_entry text kseg1)
  add_library(modfx_${_fx} MODULE ${_fx_src})
  target_include_directories(modfx_${_fx} PRIVATE ${CMAKE_SOURCE_DIR})
  set_target_properties(modfx_${_fx} PROPERTIES PREFIX "" OUTPUT_NAME ${_fx}
    LIBRARY_OUTPUT_DIRECTORY ${_fx_dir} CXX_VISIBILITY_PRESET hidden)
  add_dependencies(test_modules modfx_${_fx})
endforeach()
target_compile_definitions(modfx_wrong_abi PRIVATE FX_ABI=36u)
target_compile_definitions(modfx_no_abi PRIVATE FX_NO_ABI)
target_compile_definitions(modfx_no_init PRIVATE FX_NO_INIT)
target_compile_definitions(modfx_no_flush PRIVATE FX_NO_FLUSH)
target_compile_definitions(modfx_no_second PRIVATE FX_NO_SECOND)
target_compile_definitions(modfx_pair PRIVATE FX_PAIR=0x1122334455667788ull)
target_compile_definitions(modfx_self_write PRIVATE FX_SELF_WRITE)
target_compile_definitions(modfx_bad_entry PRIVATE FX_BAD_ENTRY)
target_compile_definitions(modfx_text PRIVATE FX_TEXT)
target_compile_definitions(modfx_kseg1 PRIVATE FX_KSEG1)
target_compile_definitions(test_modules PRIVATE KV_MODULE_FIXTURES="${_fx_dir}")
add_dependencies(test_modules guest_overlay_call)

# The translated-module tests translate the kernels program at test time.
add_dependencies(test_modules guest_codegen_kernels guest_interp_kernels guest_codegen_cprog)
add_dependencies(test_modules guest_slice_block)

# Run-time overlays end to end: a disc with a program and OVL.BIN, whose
# first function returns a0 * 3 + 7; the program loads it by CD-ROM DMA above
# the title's overlay floor and calls it every frame.
include(TestDiscs)
set(_ovl_bin ${CMAKE_BINARY_DIR}/discs/overlay_runtime_OVL.BIN)
add_custom_command(OUTPUT ${_ovl_bin}
  COMMAND ${Python3_EXECUTABLE} -c
    "import struct,sys; open(sys.argv[1],'wb').write(struct.pack('<4I',0x00041040,0x00441021,0x03E00008,0x24420007)+bytes(4080))"
    ${_ovl_bin}
  COMMENT "Building OVL.BIN of the run-time overlay disc" VERBATIM)
kelvantor_test_disc(overlay_runtime ARGS --volume-id KV_OVERLAY --boot SLUS_900.58
  --file SLUS_900.58=${CMAKE_BINARY_DIR}/guest/overlay_runtime.exe --file OVL.BIN=${_ovl_bin}
  DEPENDS ${CMAKE_BINARY_DIR}/guest/overlay_runtime.exe ${_ovl_bin})
add_dependencies(disc_overlay_runtime guest_overlay_runtime)
add_dependencies(test_modules kelvantor disc_overlay_runtime openbios_image)

# Stand-ins of the shadow comparison tests (shadow_call.c's function): one
# faithful module and one per fault.
set(_sh_src ${CMAKE_CURRENT_SOURCE_DIR}/modules/fixtures/shadow_module.cpp)
foreach(_sh IN ITEMS GOOD REG HI LOAD_DELAY CYCLES DEVICE THREAD)
  string(TOLOWER ${_sh} _sh_name)
  add_library(modsh_${_sh_name} MODULE ${_sh_src})
  target_include_directories(modsh_${_sh_name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(modsh_${_sh_name} PRIVATE SH_${_sh})
  set_target_properties(modsh_${_sh_name} PROPERTIES PREFIX "" OUTPUT_NAME shadow_${_sh_name}
    LIBRARY_OUTPUT_DIRECTORY ${_fx_dir} CXX_VISIBILITY_PRESET hidden)
  add_dependencies(test_modules modsh_${_sh_name})
endforeach()
add_dependencies(test_modules guest_shadow_call)

# Text translation end to end: the text routine program, translated at test time.
add_dependencies(test_modules guest_xlate_print)
