# The installed command finds its own bundle from where it is installed, with
# LV2_PATH unset and wherever the build tree is: `cmake --install` of one
# build tree into two real prefixes inside a scratch folder (no DESTDIR), one
# like /usr/local (bundle in <prefix>/lib/lv2) and one under $HOME (bundle in
# ~/.lv2, as the install rule decides), then `tessaron-render --list` of each
# for both voicings; then each install removed with the copy of its own
# manifest, as the uninstall notes for several installs say, leaving the
# other in place. HOME points into the scratch folder throughout, so nothing
# outside it is touched.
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

# name | prefix | where the install rule puts the bundle
set(cases "usr|${STAGE}/usr|${STAGE}/usr/lib/lv2" "home|${home}/.local|${home}/.lv2")
foreach(case ${cases})
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 name)
  list(GET case 1 prefix)
  list(GET case 2 lv2)
  run("cmake --install --prefix ${prefix}"
      ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix} --component Unspecified)
  run("copy the manifest" ${CMAKE_COMMAND} -E copy ${BUILD}/install_manifest_Unspecified.txt
      ${STAGE}/manifest-${name}.txt)
  if(NOT EXISTS "${lv2}/tessaron.lv2/manifest.ttl")
    message(FATAL_ERROR "no bundle installed in ${lv2}")
  endif()
endforeach()
foreach(case ${cases})
  string(REPLACE "|" ";" case "${case}")
  list(GET case 1 prefix)
  list(GET case 2 lv2)
  foreach(voicing classic wide)
    run("${prefix}/bin/tessaron-render --list --voicing ${voicing}"
        ${prefix}/bin/tessaron-render --list --voicing ${voicing})
    if(NOT out MATCHES "from ${lv2}/tessaron.lv2/" OR NOT out MATCHES "voicing ${voicing} ")
      message(FATAL_ERROR "${prefix}/bin/tessaron-render --list --voicing ${voicing} did not load ${lv2}:\n${out}")
    endif()
  endforeach()
endforeach()
# The first install removed by its own manifest: the second stays whole.
run("uninstall usr" ${CMAKE_COMMAND} -DMANIFEST=${STAGE}/manifest-usr.txt -P ${SOURCE}/cmake/Uninstall.cmake)
if(EXISTS "${STAGE}/usr/lib/lv2/tessaron.lv2" OR EXISTS "${STAGE}/usr/bin/tessaron-render")
  message(FATAL_ERROR "the uninstall of ${STAGE}/usr left files behind")
endif()
if(NOT EXISTS "${home}/.lv2/tessaron.lv2/tessaron_wide.so" OR NOT EXISTS "${home}/.local/bin/tessaron-render")
  message(FATAL_ERROR "the uninstall of ${STAGE}/usr removed files of the other install")
endif()
run("uninstall home" ${CMAKE_COMMAND} -DMANIFEST=${STAGE}/manifest-home.txt -P ${SOURCE}/cmake/Uninstall.cmake)
file(GLOB_RECURSE left "${home}/.lv2/*" "${home}/.local/*")
if(left)
  message(FATAL_ERROR "the uninstall of ${home}/.local left: ${left}")
endif()
