add_executable(host_roundtrip_bench ${CMAKE_CURRENT_LIST_DIR}/host_roundtrip_bench.cpp)
target_link_libraries(host_roundtrip_bench PRIVATE velmarin_host benchmark::benchmark PkgConfig::GLIB PkgConfig::JSC)
