# A native module is an OBJECT library so that its load-time registrar is always linked.
# Every module adds itself to the global list that the application and the tests link.
function(velmarin_add_module name)
  add_library(${name} OBJECT ${ARGN})
  target_link_libraries(${name} PUBLIC velmarin_host velmarin_platform)
  set_property(GLOBAL APPEND PROPERTY VELMARIN_MODULE_TARGETS ${name})
endfunction()

# A GoogleTest executable registered with CTest. Every test runs with HOME and XDG_* in
# temporary folders (see tests/support/test_main.cpp). A parameterised test keeps the name
# its suite gives it: CTest would otherwise append the parameter's printed bytes.
function(velmarin_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE velmarin_test_support ${T_LIBS})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
    PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
endfunction()

# The layer check (cmake/CheckLayers.cmake, reading the table in cmake/Layers.cmake) runs
# before anything of `first_target` is built, and again whenever a file of the layered
# folders changes or appears, so a file that includes what its layer may not use fails the
# build.
function(velmarin_add_layer_check first_target)
  include(${PROJECT_SOURCE_DIR}/cmake/Layers.cmake)
  set(globs)
  foreach(folder IN LISTS VELMARIN_LAYER_FOLDERS)
    foreach(pattern IN LISTS VELMARIN_LAYER_FILES)
      list(APPEND globs ${PROJECT_SOURCE_DIR}/${folder}/${pattern})
    endforeach()
  endforeach()
  file(GLOB_RECURSE checked CONFIGURE_DEPENDS ${globs})
  set(stamp ${CMAKE_BINARY_DIR}/velmarin_layers.stamp)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} -DSTAMP=${stamp} -P ${PROJECT_SOURCE_DIR}/cmake/CheckLayers.cmake
    DEPENDS ${checked} ${PROJECT_SOURCE_DIR}/cmake/Layers.cmake ${PROJECT_SOURCE_DIR}/cmake/CheckLayers.cmake
    COMMENT "Checking what each layer includes"
    VERBATIM)
  add_custom_target(velmarin_layers ALL DEPENDS ${stamp})
  add_dependencies(${first_target} velmarin_layers)
endfunction()
