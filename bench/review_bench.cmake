sorrelane_benchmark(review_bench ${CMAKE_CURRENT_LIST_DIR}/review_bench.cpp)
