# Tests of the delta path: the INSERT scanner, the line reader, the seen-hash set (its own
# program: it counts every allocation) and end-to-end runs of the built executable.
add_executable(delta_tests
  ${CMAKE_CURRENT_LIST_DIR}/insert_parser_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/delta_reader_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/delta_cli_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/delta_extract_test.cpp
)
target_link_libraries(delta_tests PRIVATE quorvane_convert quorvane_test_support GTest::gtest_main)
add_dependencies(delta_tests quorvane)
gtest_discover_tests(delta_tests DISCOVERY_TIMEOUT 60)

add_executable(seen_hash_set_tests ${CMAKE_CURRENT_LIST_DIR}/seen_hash_set_test.cpp)
target_link_libraries(seen_hash_set_tests PRIVATE quorvane_convert GTest::gtest_main fmt::fmt)
gtest_discover_tests(seen_hash_set_tests DISCOVERY_TIMEOUT 60)
