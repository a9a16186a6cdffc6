sorrelane_benchmark(quiz_build ${CMAKE_CURRENT_LIST_DIR}/quiz_build.cpp)
