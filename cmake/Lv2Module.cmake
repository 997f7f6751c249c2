# The bundle's module binaries (the two voicings and the window) and the
# helpers that derive the second voicing's data from the first's.

# tessaron_lv2_module(<target> SOURCES <file>... EXPORTS <version script>
#                     [STATIC_RUNTIME])
# A module target built into the bundle folder as <target>.so (no "lib"),
# every symbol hidden but what the version script exports, every reference
# resolved at link time. The caller links its libraries and sets its
# definitions and flags.
#
# STATIC_RUNTIME: the C++ runtime linked in (with TESSARON_STATIC_RUNTIME,
# outside sanitized builds). The module then needs only libc and libm, so a
# host that brings an older or no libstdc++ of its own loads it all the
# same, and it loads faster into a C host (no libstdc++ to map: 0.35 ms
# instead of 1.9 ms). The version script keeps every runtime symbol hidden.
# Sanitized builds keep the shared runtime, which their own runtime
# intercepts.
#
# Nothing in such a module throws, and the runtime linked in must bring no
# exception machinery: its emergency pool (72 KB, malloc'd by a static
# constructor, never freed) would stay behind on every dlclose, so a host
# that scans plug-ins or reloads sessions would grow by that much per load.
# The module's code and the DSP libraries it links are compiled without
# exceptions (tessaron_no_exceptions), and the module carries its own
# non-throwing allocation functions (plugin/ModuleAllocation.cpp) in place
# of the runtime's, which wrap the throwing ones. What the runtime still
# contributes (type information for the polymorphic classes, std::nothrow,
# libgcc's processor probe) costs 10 KB: 167 KB instead of 157 KB with the
# shared runtime (GCC 12, x86-64, unstripped).
function(tessaron_lv2_module target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "STATIC_RUNTIME" "EXPORTS" "SOURCES")
  if(NOT arg_SOURCES OR NOT arg_EXPORTS OR arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tessaron_lv2_module(${target}): SOURCES and EXPORTS are needed, "
                        "and nothing else is known (${arg_UNPARSED_ARGUMENTS})")
  endif()
  add_library(${target} MODULE ${arg_SOURCES})
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY "${TESSARON_BUNDLE_DIR}")
  target_link_options(${target} PRIVATE "-Wl,--version-script=${arg_EXPORTS}" "-Wl,--no-undefined")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${arg_EXPORTS}")
  if(arg_STATIC_RUNTIME)
    tessaron_no_exceptions(${target})
    target_sources(${target} PRIVATE "${CMAKE_SOURCE_DIR}/plugin/ModuleAllocation.cpp")
    if(TESSARON_STATIC_RUNTIME AND NOT SANITIZE)
      target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
    endif()
  endif()
endfunction()

# Code compiled without exceptions: the modules built with STATIC_RUNTIME and
# the DSP libraries they link (whose users keep the global allocation
# functions of their own: the tests replace them).
function(tessaron_no_exceptions target)
  target_compile_options(${target} PRIVATE -fno-exceptions)
endfunction()

# tessaron_replace_once(<variable> <text> <replacement> <what>)
# Replaces <text> in the variable's value by <replacement>, and stops the
# configure unless <text> stands there exactly once: text derived from
# another file must not silently stay as it was when that file changes.
function(tessaron_replace_once variable text replacement what)
  string(LENGTH "${text}" length)
  if(length EQUAL 0)
    message(FATAL_ERROR "${what}: no text to replace")
  endif()
  string(LENGTH "${${variable}}" before)
  string(REPLACE "${text}" "" removed "${${variable}}")
  string(LENGTH "${removed}" after)
  math(EXPR count "(${before} - ${after}) / ${length}")
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "${what}: '${text}' stands ${count} times where it must stand once")
  endif()
  string(REPLACE "${text}" "${replacement}" replaced "${${variable}}")
  set(${variable} "${replaced}" PARENT_SCOPE)
endfunction()
