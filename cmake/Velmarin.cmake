# A native module is an OBJECT library so that its load-time registrar is always linked.
# Every module adds itself to the global list that the application and the tests link.
function(velmarin_add_module name)
  add_library(${name} OBJECT ${ARGN})
  target_link_libraries(${name} PUBLIC velmarin_host velmarin_platform)
  set_property(GLOBAL APPEND PROPERTY VELMARIN_MODULE_TARGETS ${name})
endfunction()

# A GoogleTest executable registered with CTest. Every test runs with HOME and XDG_* in
# temporary folders (see tests/support/test_main.cpp).
function(velmarin_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE velmarin_test_support ${T_LIBS})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
endfunction()
