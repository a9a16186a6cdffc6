# Past the edition gate as the import tests are: the admitting gate is one of its own sources, so the
# refusing archive behind the logic library is never linked in.
sorrelane_benchmark(import_hashing_bench ${CMAKE_CURRENT_LIST_DIR}/import_hashing_bench.cpp
    ${CMAKE_SOURCE_DIR}/tests/import/edition_gate_admitting.cpp)
target_link_libraries(import_hashing_bench PRIVATE exchange_test_support)
target_compile_definitions(import_hashing_bench PRIVATE SORRELANE_ZIP_EXTRACT="$<TARGET_FILE:sorrelane_zip_extract>")
add_dependencies(import_hashing_bench sorrelane_zip_extract)
