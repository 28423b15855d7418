# The video thumbnail through the FFmpeg backend (compare with bench/peers-video.sh).
add_executable(video_thumbnail_bench ${CMAKE_CURRENT_LIST_DIR}/video_thumbnail_bench.cpp)
target_link_libraries(video_thumbnail_bench PRIVATE velmarin_platform benchmark::benchmark PkgConfig::GLIB)
