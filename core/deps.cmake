find_package(OpenSSL REQUIRED)
target_link_libraries(kv_core ${_scope} OpenSSL::Crypto)
