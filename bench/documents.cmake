# The copy beneath save and pick, beside cp --reflink=auto in the same run.
add_executable(file_copy_bench ${CMAKE_CURRENT_LIST_DIR}/file_copy_bench.cpp)
target_link_libraries(file_copy_bench PRIVATE velmarin_module_documents velmarin_platform benchmark::benchmark)
