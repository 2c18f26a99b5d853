add_dependencies(test_core guest_hello)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
target_link_libraries(test_core PRIVATE OpenSSL::Crypto ZLIB::ZLIB)
add_dependencies(test_core guest_interp_kernels)
target_sources(test_core PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/guest/interp_kernels.c)
target_include_directories(test_core PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/guest)
# The GTE vectors issued as COP2 instructions by a guest program.
add_dependencies(test_core guest_gte_vectors)
