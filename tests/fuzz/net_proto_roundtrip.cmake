# Match datagrams: decode -> encode -> decode gives equal records, from the
# decoder's seeds.
kelvantor_fuzz_target(NAME net_proto_roundtrip
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/net_proto_roundtrip_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/net/proto.cpp
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/net_proto_decode_seeds
  MUTATIONS 20000)
