# The bundled enhancement packages (mods/bundled) are copied beside the
# program as its mods/bundled folder. The HD-texture package's pack resource
# guards on the title's disc serial: KELVANTOR_TITLE_SERIAL when set, else the
# first `id = "..."` line of game.toml at the repository root; without either
# the pack is not tied to a title.
set(KELVANTOR_TITLE_SERIAL "" CACHE STRING "Disc serial the bundled HD-texture package is built for")
set(_bundled_serial "${KELVANTOR_TITLE_SERIAL}")
if(_bundled_serial STREQUAL "" AND EXISTS ${CMAKE_SOURCE_DIR}/game.toml)
  file(STRINGS ${CMAKE_SOURCE_DIR}/game.toml _bundled_ids REGEX "^[ \t]*id[ \t]*=[ \t]*\"[^\"]*\"")
  if(_bundled_ids)
    list(GET _bundled_ids 0 _bundled_id)
    string(REGEX REPLACE "^[ \t]*id[ \t]*=[ \t]*\"([^\"]*)\".*$" "\\1" _bundled_serial "${_bundled_id}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/game.toml)
endif()
set(KELVANTOR_TITLE_SERIAL "${_bundled_serial}")
file(GLOB_RECURSE _bundled_files RELATIVE ${CMAKE_SOURCE_DIR}/mods/bundled CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/mods/bundled/*)
foreach(_rel IN LISTS _bundled_files)
  set(_src ${CMAKE_SOURCE_DIR}/mods/bundled/${_rel})
  if(_rel MATCHES "\\.in$")
    string(REGEX REPLACE "\\.in$" "" _out "${_rel}")
    configure_file(${_src} ${CMAKE_BINARY_DIR}/mods/bundled/${_out} @ONLY)
  else()
    configure_file(${_src} ${CMAKE_BINARY_DIR}/mods/bundled/${_rel} COPYONLY)
  endif()
endforeach()
