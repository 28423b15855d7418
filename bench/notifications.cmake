# The notification center: a burst of posts and one removal of them all, beside a plain GDBus client.
add_executable(notification_burst_bench ${CMAKE_CURRENT_LIST_DIR}/notification_burst_bench.cpp)
target_link_libraries(notification_burst_bench PRIVATE velmarin_platform_notifications benchmark::benchmark PkgConfig::GLIB)
