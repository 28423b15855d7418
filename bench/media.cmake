# RNMacImageThumb benchmarks (run them, and the peers, with bench/peers-images.sh).
add_executable(media_compress_bench ${CMAKE_CURRENT_LIST_DIR}/media_compress_bench.cpp)
target_link_libraries(media_compress_bench PRIVATE RNMacImageThumb velmarin_host_testing benchmark::benchmark)
