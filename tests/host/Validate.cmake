# Runs lv2_validate on every .ttl file of the built bundle and passes only when
# it reports "Found 0 errors" (its exit status alone does not tell).
file(GLOB ttl "${BUNDLE}/*.ttl")
if(NOT ttl)
  message(FATAL_ERROR "no .ttl files in ${BUNDLE}")
endif()
execute_process(COMMAND ${LV2_VALIDATE} ${ttl}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
message("${out}${err}")
if(NOT rc EQUAL 0 OR NOT "${out}${err}" MATCHES "Found 0 errors")
  message(FATAL_ERROR "lv2_validate reported errors (exit ${rc})")
endif()
