# The phase sampler thread writing its buckets and hot tables while the
# emulation thread reads profiles, built alone under ThreadSanitizer.
kelvantor_tsan_test(NAME phase_sampler
  SOURCES ${CMAKE_SOURCE_DIR}/debug/phase_sampler.cpp ${CMAKE_SOURCE_DIR}/core/host_time.cpp
          ${CMAKE_CURRENT_LIST_DIR}/phase_sampler_tsan_test.cpp)
