sorrelane_benchmark(generation_bench ${CMAKE_CURRENT_LIST_DIR}/generation_bench.cpp)
