add_executable(host_roundtrip_bench ${CMAKE_CURRENT_LIST_DIR}/host_roundtrip_bench.cpp ${PROJECT_SOURCE_DIR}/tests/host/TemporaryApplicationStub.cpp)
target_link_libraries(host_roundtrip_bench PRIVATE velmarin_host benchmark::benchmark)
