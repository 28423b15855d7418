# The layer check on a copy of the tree: the tree as it stands passes; each probe file that
# includes what its layer may not use, directly or through one of our headers, fails with a
# line that names it; and a build of the copy with the FFmpeg probe in a module fails before
# it compiles anything.
#
#   cmake -DSOURCE=<source tree> -DWORK=<scratch folder> -P LayerCheckTest.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(COPY "${SOURCE}/CMakeLists.txt" "${SOURCE}/cmake" "${SOURCE}/app" "${SOURCE}/host" "${SOURCE}/modules"
  "${SOURCE}/platform" DESTINATION "${WORK}")

set(failures 0)
function(run_check out_status out_output)
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${WORK} -P ${WORK}/cmake/CheckLayers.cmake
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(${out_status} ${status} PARENT_SCOPE)
  set(${out_output} "${out}" PARENT_SCOPE)
endfunction()

run_check(status out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the tree as it stands fails the check:\n${out}")
endif()

# folder | what a probe file there includes | what the check says of it ("" when it may)
set(cases
  "modules/audio|<libavformat/avformat.h>|includes libavformat/avformat.h \\(FFmpeg\\), which modules/\\* may not use"
  "modules/audio|<pulse/pulseaudio.h>|\\(PulseAudio\\), which modules/\\*"
  "modules/media|<turbojpeg.h>|\\(TurboJPEG\\)"
  "modules/media|<jpeglib.h>|\\(libjpeg\\)"
  "modules/media|<spng.h>|\\(spng\\)"
  "modules/media|<zlib.h>|\\(zlib\\)"
  "modules/documents|<curl/curl.h>|\\(libcurl\\)"
  "modules/documents|<gtk/gtk.h>|\\(GTK\\)"
  "modules/notifications|<gio/gio.h>|\\(GLib\\)"
  "modules/notifications|<JavaScriptCore/JavaScript.h>|\\(JavaScriptCore\\)"
  "modules/audio|\"modules/media/RNMacImageThumb.h\"|RNMacImageThumb.h \\(module\\), which modules/\\*"
  "modules/media|\"host/JSConversion.h\"|JSConversion.h, which brings in JavaScriptCore, which modules/\\*"
  "modules/audio|\"platform/audio/PulseOwners.h\"|PulseOwners.h, which brings in PulseAudio"
  "modules/media|\"platform/ffmpeg/FfmpegOwners.h\"|FfmpegOwners.h, which brings in FFmpeg"
  "modules/media|\"platform/testing/FakeImage.h\"|\\(platform/testing\\), which modules/\\*"
  "modules/audio|<sqlite3.h>|sqlite3.h, which cmake/Layers.cmake names no kind of header for"
  "platform/foundation|\"host/Promise.h\"|\\(host\\), which platform/foundation may not use"
  "platform/audio|\"modules/audio/RNMacAudio.h\"|\\(module\\), which platform/audio"
  "platform/dispatch|<gtk/gtk.h>|\\(GTK\\), which platform/dispatch"
  "platform/testing|\"app/AppDelegate.h\"|\\(app\\), which platform/testing"
  "host|\"host/testing/ScriptHarness.h\"|\\(host/testing\\), which host may not"
  "host|<libavcodec/avcodec.h>|\\(FFmpeg\\), which host may not"
  "app|<glib.h>|\\(GLib\\), which app may not"
  "modules/audio|\"platform/audio/AudioPlayer.h\"|"
  "modules/audio|\"RNMacAudio.h\"|"
  "modules/media|<unistd.h>|"
  "host|<JavaScriptCore/JavaScript.h>|")

# Every probe in place at once (one run for the allowed ones, one with all of them), each in a
# file of its own, so that every line can be matched to its probe.
set(index 0)
set(allowed_probes)
set(refused)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 folder)
  list(GET fields 1 included)
  list(GET fields 2 expected)
  set(probe "${folder}/Probe${index}.cpp")
  math(EXPR index "${index} + 1")
  file(WRITE "${WORK}/${probe}" "#include ${included}\n")
  if(expected STREQUAL "")
    list(APPEND allowed_probes "${probe}")
  else()
    list(APPEND refused "${probe}|${included}|${expected}")
    file(RENAME "${WORK}/${probe}" "${WORK}/${probe}.off")
  endif()
endforeach()

run_check(status out)
if(NOT status EQUAL 0)
  message("FAILED: probes that include what their layer may use (${allowed_probes}) are refused:\n${out}")
  math(EXPR failures "${failures} + 1")
endif()

foreach(entry IN LISTS refused)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 probe)
  file(RENAME "${WORK}/${probe}.off" "${WORK}/${probe}")
endforeach()
run_check(status out)
if(status EQUAL 0)
  message("FAILED: the check passed a tree with every refused probe")
  math(EXPR failures "${failures} + 1")
endif()
foreach(entry IN LISTS refused)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 probe)
  list(GET fields 1 included)
  list(GET fields 2 expected)
  string(REGEX REPLACE "([.*+?()^$])" "\\\\\\1" probe_regex "${probe}")
  if(NOT out MATCHES "${probe_regex}: [^\n]*${expected}")
    message("FAILED: ${probe} including ${included}: expected \"${expected}\"")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures GREATER 0)
  message("the check said:\n${out}")
endif()
foreach(entry IN LISTS refused)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 probe)
  file(REMOVE "${WORK}/${probe}")
endforeach()
foreach(probe IN LISTS allowed_probes)
  file(REMOVE "${WORK}/${probe}")
endforeach()

# The build runs the check: with the probe in place, building the lowest library fails.
file(WRITE "${WORK}/modules/audio/Probe.cpp" "#include <libavformat/avformat.h>\n")
execute_process(COMMAND ${CMAKE_COMMAND} -S ${WORK} -B ${WORK}/build -G Ninja -DVELMARIN_TESTS=OFF -DVELMARIN_BENCH=OFF
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the copy did not configure:\n${out}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}/build --target velmarin_platform_dispatch
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(status EQUAL 0 OR NOT out MATCHES "Probe.cpp: includes libavformat/avformat.h \\(FFmpeg\\)" OR out MATCHES "Building CXX")
  message("FAILED: the build of a tree with the FFmpeg probe: status ${status}; output:\n${out}")
  math(EXPR failures "${failures} + 1")
endif()

file(REMOVE_RECURSE "${WORK}")
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} layer check case(s) failed")
endif()
