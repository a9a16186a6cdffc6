sorrelane_benchmark(json_parse_bench ${CMAKE_CURRENT_LIST_DIR}/json_parse_bench.cpp)
