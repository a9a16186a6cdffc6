add_executable(research_bench ${CMAKE_CURRENT_LIST_DIR}/research_bench.cpp ${CMAKE_SOURCE_DIR}/tests/support/test_support.cpp
    ${CMAKE_SOURCE_DIR}/tests/research/research_test_server.cpp)
target_include_directories(research_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/bench)
target_compile_options(research_bench PRIVATE ${SORRELANE_WARNINGS})
target_compile_definitions(research_bench PRIVATE
    SORRELANE_TEST_SERVER_SCRIPT="${CMAKE_SOURCE_DIR}/tests/research/https_test_server.py")
target_link_libraries(research_bench PRIVATE app_ui benchmark::benchmark)
set_target_properties(research_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
