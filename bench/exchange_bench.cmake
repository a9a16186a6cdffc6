sorrelane_benchmark(exchange_bench ${CMAKE_CURRENT_LIST_DIR}/exchange_bench.cpp)
