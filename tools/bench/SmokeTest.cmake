# bench_smoke: runs tessaron-bench briefly in its tight-loop and host-like
# modes on this plug-in and the pass-through. Passes when each run exits 0,
# prints a table with every entry and writes its JSON, and a bad command line
# exits 2. Timing is not looked at.
# Arguments: -DBENCH=<tessaron-bench> -DJSON=<output file prefix>

# run(<expected table rows> <expected JSON entries> <arguments...>)
function(run rows entries)
  set(json "${JSON}-${entries}.json")
  file(REMOVE "${json}")
  execute_process(COMMAND "${BENCH}" ${ARGN} --json "${json}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  message("${out}${err}")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "tessaron-bench ${ARGN} exited with ${rc}")
  endif()
  foreach(row ${rows})
    string(FIND "${out}" "${row}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "no table row '${row}'")
    endif()
  endforeach()
  if(NOT EXISTS "${json}")
    message(FATAL_ERROR "no JSON written")
  endif()
  file(READ "${json}" text)
  string(JSON n LENGTH "${text}" plugins)
  if(NOT n EQUAL entries)
    message(FATAL_ERROR "JSON lists ${n} plug-ins, expected ${entries}")
  endif()
endfunction()

# Tight loop at two block sizes.
run("1 Tessaron @64;2 Pass-through @64;3 Tessaron @16;4 Pass-through @16" 4
    --rounds 3 --seconds 0.05 --block 64,16 passthrough)
# Tessaron Wide by its alias, beside the classic voicing.
run("1 Tessaron;2 Tessaron Wide" 2 --rounds 2 --seconds 0.05 --block 64 tessaron-wide)
# Host-like: paced, a buffer walked between calls, each plug-in alone and as
# three instances; a few cycles only.
run("1 Tessaron x1;2 Tessaron x3;3 Pass-through x1;4 Pass-through x3" 4
    --paced --evict 1 --instances 3 --rounds 2 --cycles 3 --block 64 passthrough)

execute_process(COMMAND "${BENCH}" --block 0 RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
if(NOT rc EQUAL 2)
  message(FATAL_ERROR "a bad --block exited with ${rc}, expected 2")
endif()
