# The installed command on its own: `cmake --install` into a staging folder
# (DESTDIR), the installed tessaron-render --demo of both voicings run with
# LV2_PATH unset (it finds the bundle installed beside it), the installed
# modules stripped, then the uninstall script, which must leave no file
# behind. The
# install goes through the Unspecified component, so it writes its own
# manifest and leaves the build's install_manifest.txt alone.
# -DBUILD=<build tree> -DSOURCE=<source tree> -DSTAGE=<scratch folder> -DREADELF=<readelf>
file(REMOVE_RECURSE "${STAGE}")
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
endfunction()

run("cmake --install" ${CMAKE_COMMAND} -E env DESTDIR=${STAGE}
    ${CMAKE_COMMAND} --install ${BUILD} --prefix /usr/local --component Unspecified)
set(bin "${STAGE}/usr/local/bin/tessaron-render")
# Nothing in the installed command points into the source tree's scripts.
file(STRINGS "${bin}" mentions REGEX "scripts/analysis")
if(mentions)
  message(FATAL_ERROR "the installed command names the source tree: ${mentions}")
endif()
# LV2_PATH unset: the installed command finds the bundle installed beside it
# (DESTDIR/usr/local/lib/lv2), both voicings.
run("installed --demo" ${CMAKE_COMMAND} -E env --unset=LV2_PATH
    TESSARON_IR_REPORT= ${bin} --demo ${STAGE}/demo)
foreach(f dry.wav wet.wav impulse-response.wav impulse-response.png presets/cathedral.wav
          wide/wet.wav wide/impulse-response.wav wide/impulse-response.png wide/presets/cathedral.wav)
  if(NOT EXISTS "${STAGE}/demo/${f}")
    message(FATAL_ERROR "the installed demo wrote no ${f}")
  endif()
endforeach()
# The installed modules are stripped: no symbol table left (the build's have one).
file(GLOB modules "${STAGE}/usr/local/lib/lv2/tessaron.lv2/*.so")
list(LENGTH modules count)
if(NOT count EQUAL 3)
  message(FATAL_ERROR "expected three modules in the installed bundle, found: ${modules}")
endif()
foreach(module ${modules})
  execute_process(COMMAND ${READELF} -S ${module} OUTPUT_VARIABLE sections)
  if(sections MATCHES "\\.symtab" OR NOT sections MATCHES "\\.dynsym")
    message(FATAL_ERROR "${module} was installed unstripped")
  endif()
endforeach()

run("uninstall" ${CMAKE_COMMAND} -E env DESTDIR=${STAGE} ${CMAKE_COMMAND}
    -DMANIFEST=${BUILD}/install_manifest_Unspecified.txt -P ${SOURCE}/cmake/Uninstall.cmake)
file(GLOB_RECURSE left "${STAGE}/usr/*")
if(left)
  message(FATAL_ERROR "uninstall left: ${left}")
endif()
foreach(folder lib/lv2/tessaron.lv2 share/tessaron)
  if(EXISTS "${STAGE}/usr/local/${folder}")
    message(FATAL_ERROR "uninstall left the folder ${folder}")
  endif()
endforeach()
