sorrelane_benchmark(storage_bench ${CMAKE_CURRENT_LIST_DIR}/storage_bench.cpp)
