# kelvantor_test_disc(<name> [ARGS <mkdisc arguments...>] [DEPENDS <files...>])
# Runs tools/disc/mkdisc.py at build time into ${CMAKE_BINARY_DIR}/discs/<name>/
# (images, cue sheet, <name>.json) and adds the target disc_<name>.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(KELVANTOR_MKDISC ${CMAKE_SOURCE_DIR}/tools/disc/mkdisc.py)

function(kelvantor_test_disc name)
  cmake_parse_arguments(D "" "" "ARGS;DEPENDS" ${ARGN})
  set(_dir ${CMAKE_BINARY_DIR}/discs/${name})
  set(_json ${_dir}/${name}.json)
  add_custom_command(
    OUTPUT ${_json}
    COMMAND ${Python3_EXECUTABLE} ${KELVANTOR_MKDISC} --out ${_dir} --name ${name} ${D_ARGS}
    DEPENDS ${KELVANTOR_MKDISC} ${D_DEPENDS}
    COMMENT "Building test disc ${name}"
    VERBATIM)
  add_custom_target(disc_${name} DEPENDS ${_json})
endfunction()
