# Vulkan headers (entry points come from SDL3's loader) and the renderer's
# shaders, compiled to SPIR-V 1.3 at build time and embedded as word arrays.
find_package(SDL3 CONFIG REQUIRED)
find_package(Vulkan REQUIRED COMPONENTS glslangValidator)
target_link_libraries(kv_${name} ${_scope} SDL3::SDL3 Vulkan::Headers)
set(_vk_spv_dir ${CMAKE_BINARY_DIR}/generated/render_vk)
file(MAKE_DIRECTORY ${_vk_spv_dir})
set(_vk_spv_headers)
foreach(_pair geo.vert:spv_geo_vert geo.frag:spv_geo_frag tex.vert:spv_geo_tex_vert tex.frag:spv_geo_tex_frag
              blit.vert:spv_blit_vert blit.frag:spv_blit_frag pack.comp:spv_pack_comp
              present.vert:spv_present_vert present.frag:spv_present_frag)
  string(REPLACE ":" ";" _p ${_pair})
  list(GET _p 0 _src)
  list(GET _p 1 _var)
  add_custom_command(
    OUTPUT ${_vk_spv_dir}/${_var}.h
    COMMAND Vulkan::glslangValidator --quiet -V --target-env vulkan1.1 --vn ${_var} -o ${_vk_spv_dir}/${_var}.h
            ${CMAKE_SOURCE_DIR}/render_vk/shaders/${_src}
    DEPENDS ${CMAKE_SOURCE_DIR}/render_vk/shaders/${_src}
    COMMENT "SPIR-V ${_var}")
  list(APPEND _vk_spv_headers ${_vk_spv_dir}/${_var}.h)
endforeach()
# The textured fragment program's filtering version, used for batches with
# texture filtering on.
add_custom_command(
  OUTPUT ${_vk_spv_dir}/spv_geo_tex_frag_filt.h
  COMMAND Vulkan::glslangValidator --quiet -V --target-env vulkan1.1 -DFILTERED --vn spv_geo_tex_frag_filt
          -o ${_vk_spv_dir}/spv_geo_tex_frag_filt.h ${CMAKE_SOURCE_DIR}/render_vk/shaders/tex.frag
  DEPENDS ${CMAKE_SOURCE_DIR}/render_vk/shaders/tex.frag
  COMMENT "SPIR-V spv_geo_tex_frag_filt")
list(APPEND _vk_spv_headers ${_vk_spv_dir}/spv_geo_tex_frag_filt.h)
add_custom_target(render_vk_shaders DEPENDS ${_vk_spv_headers})
add_dependencies(kv_${name} render_vk_shaders)
