# Match datagrams: the decoder, seeded with one valid datagram of every kind
# (and tagged rollback-control ones).
kelvantor_fuzz_target(NAME net_proto_decode
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/net_proto_decode_fuzz.cpp
          ${CMAKE_SOURCE_DIR}/net/proto.cpp
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/net_proto_decode_seeds
  MUTATIONS 20000)
