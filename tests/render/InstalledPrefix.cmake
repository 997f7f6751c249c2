# The installed command finds its own bundle from where it is installed, with
# LV2_PATH unset and wherever the build tree is: `cmake --install` into real
# prefixes inside a scratch folder (no DESTDIR), one like /usr/local (bundle
# in <prefix>/lib/lv2) and one under $HOME (bundle in ~/.lv2, as the install
# rule decides), then `tessaron-render --list` for both voicings, then the
# uninstall of each. HOME points into the scratch folder throughout, so
# nothing outside it is touched.
# -DBUILD=<build tree> -DSOURCE=<source tree> -DSTAGE=<scratch folder>
file(REMOVE_RECURSE "${STAGE}")
set(home "${STAGE}/home")
file(MAKE_DIRECTORY "${home}")
function(run what)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LV2_PATH --unset=DESTDIR HOME=${home} ${ARGN}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

# prefix | where the install rule puts the bundle
foreach(case "${STAGE}/usr|${STAGE}/usr/lib/lv2" "${home}/.local|${home}/.lv2")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 prefix)
  list(GET case 1 lv2)
  run("cmake --install --prefix ${prefix}"
      ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix} --component Unspecified)
  if(NOT EXISTS "${lv2}/tessaron.lv2/manifest.ttl")
    message(FATAL_ERROR "no bundle installed in ${lv2}")
  endif()
  foreach(voicing classic wide)
    run("${prefix}/bin/tessaron-render --list --voicing ${voicing}"
        ${prefix}/bin/tessaron-render --list --voicing ${voicing})
    if(NOT out MATCHES "from ${lv2}/tessaron.lv2/" OR NOT out MATCHES "voicing ${voicing} ")
      message(FATAL_ERROR "${prefix}/bin/tessaron-render --list --voicing ${voicing} did not load ${lv2}:\n${out}")
    endif()
  endforeach()
  run("uninstall ${prefix}" ${CMAKE_COMMAND}
      -DMANIFEST=${BUILD}/install_manifest_Unspecified.txt -P ${SOURCE}/cmake/Uninstall.cmake)
  if(EXISTS "${lv2}/tessaron.lv2" OR EXISTS "${prefix}/bin/tessaron-render")
    message(FATAL_ERROR "the uninstall of ${prefix} left files behind")
  endif()
endforeach()
