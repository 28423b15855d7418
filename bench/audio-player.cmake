# The audio player: time to the first sound heard, and CPU per second of audio.
add_executable(audio_player_bench ${CMAKE_CURRENT_LIST_DIR}/audio_player_bench.cpp)
target_link_libraries(audio_player_bench PRIVATE velmarin_platform_testing benchmark::benchmark PkgConfig::GLIB)
