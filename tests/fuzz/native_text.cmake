# Native text: catalogue load, UTF-8 decoding and message encoding, and font
# accent composition.
set(_native_text_sources ${CMAKE_SOURCE_DIR}/ui_ingame/native_text.cpp ${CMAKE_SOURCE_DIR}/ui_ingame/native_font.cpp)
kelvantor_fuzz_target(NAME native_text_catalog
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/native_text_catalog_fuzz.cpp ${_native_text_sources}
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/native_text_seeds/catalog)
kelvantor_fuzz_target(NAME native_text_encode
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/native_text_encode_fuzz.cpp ${_native_text_sources}
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/native_text_seeds/encode)
kelvantor_fuzz_target(NAME native_font_compose
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/native_font_compose_fuzz.cpp ${_native_text_sources}
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/native_text_seeds/font)
