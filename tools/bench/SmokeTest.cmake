# bench_smoke: runs tessaron-bench for a few short rounds on this plug-in and
# the pass-through at two block sizes. Passes when it exits 0, prints a table
# with all four entries and writes its JSON. Timing is not looked at.
# Arguments: -DBENCH=<tessaron-bench> -DJSON=<output file>
file(REMOVE "${JSON}")
execute_process(
  COMMAND "${BENCH}" --rounds 3 --seconds 0.05 --block 64,16 passthrough --json "${JSON}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "tessaron-bench exited with ${rc}")
endif()
foreach(row "1 Tessaron @64" "2 Pass-through @64" "3 Tessaron @16" "4 Pass-through @16")
  string(FIND "${out}" "${row}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "no table row '${row}'")
  endif()
endforeach()
if(NOT EXISTS "${JSON}")
  message(FATAL_ERROR "no JSON written")
endif()
file(READ "${JSON}" json)
string(JSON entries LENGTH "${json}" plugins)
if(NOT entries EQUAL 4)
  message(FATAL_ERROR "JSON lists ${entries} plug-ins, expected 4")
endif()
