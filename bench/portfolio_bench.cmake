sorrelane_benchmark(portfolio_bench ${CMAKE_CURRENT_LIST_DIR}/portfolio_bench.cpp)
