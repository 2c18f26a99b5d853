add_dependencies(test_core guest_hello)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
target_link_libraries(test_core PRIVATE OpenSSL::Crypto ZLIB::ZLIB)
add_dependencies(test_core guest_interp_kernels)
target_sources(test_core PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/guest/interp_kernels.c)
target_include_directories(test_core PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/guest)
add_dependencies(test_core guest_interp_smc)
# The open BIOS runs the kernel-call shortcut comparisons.
include(OpenBios)
kelvantor_openbios()
add_dependencies(test_core openbios_image guest_bios_services)
# The cycle watch on the whole machine runs the read watch program.
add_dependencies(test_core guest_read_watch_loads)
# Stand-in BIOS modules (one per fault) and the builder double of the BIOS
# module loader tests.
set(_bm ${CMAKE_CURRENT_SOURCE_DIR}/core/bios_module)
foreach(_variant good abi hash stamp noexport refuses nocall openbios)
  add_library(bios_standin_${_variant} MODULE ${_bm}/standin_module.cpp)
  set_target_properties(bios_standin_${_variant} PROPERTIES PREFIX "" C_VISIBILITY_PRESET hidden
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bios_standin CXX_VISIBILITY_PRESET hidden)
  target_include_directories(bios_standin_${_variant} PRIVATE ${CMAKE_SOURCE_DIR})
  add_dependencies(test_core bios_standin_${_variant})
endforeach()
target_compile_definitions(bios_standin_abi PRIVATE STANDIN_ABI=3u)
target_compile_definitions(bios_standin_hash PRIVATE STANDIN_HASH=0x12345678u)
target_compile_definitions(bios_standin_stamp PRIVATE STANDIN_NO_STAMP)
target_compile_definitions(bios_standin_noexport PRIVATE STANDIN_NO_BACKEND_EXPORT)
target_compile_definitions(bios_standin_refuses PRIVATE STANDIN_INIT_REFUSES)
target_compile_definitions(bios_standin_nocall PRIVATE STANDIN_NO_CALL)
target_include_directories(bios_standin_openbios PRIVATE ${CMAKE_BINARY_DIR}/generated)
add_dependencies(bios_standin_openbios openbios_image)
target_compile_definitions(bios_standin_openbios PRIVATE STANDIN_CRC=KV_OPENBIOS_CRC32)
target_compile_options(bios_standin_openbios PRIVATE -include kelvantor_openbios.h)
target_compile_definitions(test_core PRIVATE KV_BIOS_STANDIN_DIR="${CMAKE_BINARY_DIR}/bios_standin"
  KV_BIOS_FAKE_BUILDER="${_bm}/fake_builder.py")
# The GTE vectors issued as COP2 instructions by a guest program.
add_dependencies(test_core guest_gte_vectors)
# Idle-loop skipping in a build whose netplay answers "active": the test
# links a stand-in for the runtime's netplay entry points.
add_executable(test_core_netplay ${CMAKE_CURRENT_SOURCE_DIR}/core/netplay/idle_skip_netplay_test.cpp)
kelvantor_test_build(test_core_netplay)
target_link_libraries(test_core_netplay PRIVATE kv_test_support kv_runtime GTest::gtest GTest::gtest_main)
set_target_properties(test_core_netplay PROPERTIES ENABLE_EXPORTS ON)
gtest_discover_tests(test_core_netplay PROPERTIES TIMEOUT ${KELVANTOR_TEST_TIMEOUT} DISCOVERY_TIMEOUT 60)
add_dependencies(test_core guest_ws_cull_sites)
# The device-family read syncs run with the demo disc in the drive.
add_dependencies(test_core demo_demo)
# The I/O width rows, the CPU exception rows and the chained-branch rows.
add_dependencies(test_core guest_io_widths guest_cpu_exceptions guest_branch_chains)
