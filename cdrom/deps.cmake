# CHD disc images are read through libchdr (a static library the dependency
# script installs into /usr/local), with the system zlib and zstd.
if(NOT TARGET kelvantor_chdr)
  find_path(KELVANTOR_CHDR_INCLUDE libchdr/chd.h REQUIRED)
  find_library(KELVANTOR_CHDR_LIBRARY NAMES libchdr.a chdr REQUIRED)
  find_package(ZLIB REQUIRED)
  pkg_check_modules(KELVANTOR_ZSTD REQUIRED IMPORTED_TARGET libzstd)
  add_library(kelvantor_chdr INTERFACE)
  target_include_directories(kelvantor_chdr INTERFACE ${KELVANTOR_CHDR_INCLUDE})
  target_link_libraries(kelvantor_chdr INTERFACE ${KELVANTOR_CHDR_LIBRARY} ZLIB::ZLIB PkgConfig::KELVANTOR_ZSTD m)
endif()
target_link_libraries(kv_${name} ${_scope} kelvantor_chdr)
