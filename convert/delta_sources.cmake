# The delta path: line reader, INSERT parser, white space, seen-hash set.
target_sources(quorvane_convert PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/delta_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/insert_parser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/seen_hash_set.cpp
  ${CMAKE_CURRENT_LIST_DIR}/simd_level.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unicode_space.cpp
)
