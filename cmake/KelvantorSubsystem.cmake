# kelvantor_subsystem(<folder> [linked subsystems...])
# Builds every .c/.cpp file of a top-level folder (except the program's own
# main.cpp) into the static library kv_<folder>. Headers are included by
# their folder path from the repository root, e.g. "core/bus.h".
function(kelvantor_subsystem name)
  file(GLOB _sources CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/${name}/*.cpp
    ${CMAKE_SOURCE_DIR}/${name}/*.c)
  # app/main.cpp is the program; app/machine_hooks.cpp reaches programs as an
  # object of kv_runtime (kelvantor_runtime_group).
  list(FILTER _sources EXCLUDE REGEX "/app/(main|machine_hooks)\\.cpp$")
  if(_sources)
    add_library(kv_${name} STATIC ${_sources})
    if(KELVANTOR_UNITY)
      set_target_properties(kv_${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    endif()
    set(_scope PUBLIC)
  else()
    add_library(kv_${name} INTERFACE)
    set(_scope INTERFACE)
  endif()
  target_include_directories(kv_${name} ${_scope}
    ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(kv_${name} ${_scope} Threads::Threads ${CMAKE_DL_LIBS})
  # Per-folder extra dependencies live in <folder>/deps.cmake when needed.
  if(EXISTS ${CMAKE_SOURCE_DIR}/${name}/deps.cmake)
    include(${CMAKE_SOURCE_DIR}/${name}/deps.cmake)
  endif()
endfunction()

# kelvantor_runtime_group(BOTTOM <folder> PEERS <folders...> UPPER <folders...>)
# The interface target kv_runtime that programs link. The machine links as
# ordinary libraries below everything else: BOTTOM (core) last, before it the
# PEERS (modules devices gpu cdrom), which call one another and so form one
# link group; the folders above the machine reach it only downwards but still
# call one another both ways, so they link as one group ahead of it.
# scripts/check-link-layers.py (the test command's link_layer_check) keeps the
# machine from taking any symbol of a higher folder.
function(kelvantor_runtime_group)
  cmake_parse_arguments(G "" "" "BOTTOM;PEERS;UPPER" ${ARGN})
  add_library(kv_runtime INTERFACE)
  target_include_directories(kv_runtime INTERFACE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  foreach(part IN ITEMS UPPER PEERS BOTTOM)
    set(_libs)
    foreach(name IN LISTS G_${part})
      get_target_property(_type kv_${name} TYPE)
      if(_type STREQUAL "STATIC_LIBRARY")
        list(APPEND _libs kv_${name})
      endif()
    endforeach()
    list(LENGTH _libs _count)
    if(_count GREATER 1)
      list(JOIN _libs "," _joined)
      target_link_libraries(kv_runtime INTERFACE "$<LINK_GROUP:RESCAN,${_joined}>")
    elseif(_count EQUAL 1)
      target_link_libraries(kv_runtime INTERFACE ${_libs})
    endif()
  endforeach()
  target_link_libraries(kv_runtime INTERFACE Threads::Threads ${CMAKE_DL_LIBS})
  # The object that fills the machine's hook tables (app/machine_hooks.cpp)
  # is linked into every program as an object file, never left out as an
  # unreferenced archive member.
  add_library(kv_machine_hooks OBJECT ${CMAKE_SOURCE_DIR}/app/machine_hooks.cpp)
  target_link_libraries(kv_machine_hooks PRIVATE kv_app)
  target_sources(kv_runtime INTERFACE $<TARGET_OBJECTS:kv_machine_hooks>)
endfunction()
