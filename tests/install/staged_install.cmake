# Installs the whole build with DESTDIR=STAGE and --prefix PREFIX, then lists what the stage
# holds: every file must lie under STAGE/PREFIX, the four plug-ins in PLUGIN_DIR under the
# prefix with their loadable names. The stage keeps the install away from the machine's own
# folders even when a destination is absolute. Run by ctest with -D BUILD_DIR, STAGE, PREFIX,
# PLUGIN_DIR (the tree's plug-in folder; empty when the plug-ins are not built).
file(REMOVE_RECURSE ${STAGE})
execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${STAGE}
                        ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${result}):\n${output}")
endif()

set(hint "")
if(IS_ABSOLUTE "${PLUGIN_DIR}")
  set(hint "\n(the plug-in folder of this tree, TOBREL_GST_PLUGIN_DIR, is the absolute ${PLUGIN_DIR})")
endif()

file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${STAGE} ${STAGE}/*)
list(SORT installed)
set(outside "")
foreach(file IN LISTS installed)
  set(path /${file})
  string(FIND ${path} ${PREFIX}/ at)
  if(at EQUAL 0)
    continue()
  endif()
  list(APPEND outside ${path})
endforeach()
list(JOIN installed "\n  /" listing)
if(outside)
  list(JOIN outside "\n  " shown)
  message(FATAL_ERROR "installed outside the prefix ${PREFIX}:\n  ${shown}${hint}\nall installed files:\n  /${listing}")
endif()
if(NOT installed)
  message(FATAL_ERROR "nothing installed")
endif()
if(NOT PLUGIN_DIR STREQUAL "")
  foreach(name audiotap bufferlog framewrap frameunwrap)
    if(NOT EXISTS ${STAGE}${PREFIX}/${PLUGIN_DIR}/libgst${name}.so)
      message(FATAL_ERROR "libgst${name}.so not installed in ${PREFIX}/${PLUGIN_DIR}; installed:\n  /${listing}")
    endif()
  endforeach()
endif()
message(STATUS "installed under ${PREFIX}:\n  /${listing}")
file(REMOVE_RECURSE ${STAGE})
