add_dependencies(test_core guest_hello)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
target_link_libraries(test_core PRIVATE OpenSSL::Crypto ZLIB::ZLIB)
