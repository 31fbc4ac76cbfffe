# Fails when a unit includes a header of a layer above its own. The layers, lowest first:
# platform, base, link, call, media, recognition and drivers, host, then desktop and ui side by
# side (neither sees the other). Recognition needs only the base and the audio library. A driver
# sees only the two line interfaces of call/ (three, with the cloud line's) and the SIP library's public header. Run with
# -DSOURCE_DIR=<the source folder>.
set(allowed_platform "platform/")
set(allowed_base "platform/|base/")
set(allowed_link "platform/|base/|link/")
set(allowed_call "platform/|base/|link/|call/")
set(allowed_media "platform/|base/|link/|call/|media/|audio/")
set(allowed_recognition "platform/|base/|audio/|recognition/")
set(allowed_drivers "platform/|base/|link/|drivers/|call/line_driver\\.h|call/line_events\\.h|call/cloud_line\\.h|siplib/pjsip_pb\\.h")
set(allowed_desktop "platform/|base/|link/|call/|media/|recognition/|drivers/|audio/|host/|desktop/")
set(allowed_ui "platform/|base/|link/|call/|media/|recognition/|drivers/|audio/|host/|ui/")

set(failures "")
foreach(layer platform base link call media recognition drivers desktop ui)
  file(GLOB_RECURSE files ${SOURCE_DIR}/${layer}/*.h ${SOURCE_DIR}/${layer}/*.cpp)
  foreach(file ${files})
    file(STRINGS ${file} includes REGEX "^#include \"")
    foreach(line ${includes})
      string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" header "${line}")
      if(NOT header MATCHES "/")
        continue() # a header beside the unit
      endif()
      if(NOT header MATCHES "^(${allowed_${layer}})")
        file(RELATIVE_PATH shown ${SOURCE_DIR} ${file})
        string(APPEND failures "  ${shown} includes ${header}\n")
      endif()
    endforeach()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "A layer includes a layer above it:\n${failures}")
endif()
