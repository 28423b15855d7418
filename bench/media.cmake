# RNMacImageThumb.compress against the libraries beneath it (bench/peers-images.sh also runs
# the peer tools).
add_executable(media_compress_bench ${CMAKE_CURRENT_LIST_DIR}/media_compress_bench.cpp)
target_compile_definitions(media_compress_bench PRIVATE VELMARIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
target_link_libraries(media_compress_bench PRIVATE velmarin_module_media velmarin_platform velmarin_host_testing
  PkgConfig::GDKPIXBUF PkgConfig::TURBOJPEG)
