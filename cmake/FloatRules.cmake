# Floating-point rules for every target of the project: the plug-in, the
# tests, the tools and the benchmarks.
#
# The output is bit-exact to the operation order written in the source, on
# every instruction set: a * b + c is never contracted into a fused
# multiply-add (std::fma is written where one is meant), and no fast-math.
# Code outside the plug-in that shares its formulas (the render command
# mirrors the silence gate's tail time) must get the same bits, so the rules
# hold for all code, not for the plug-in alone. Included before any target is
# defined; code compiled outside CMake's targets (the AArch64 digest build,
# the RealtimeSanitizer host) adds TESSARON_FLOAT_RULES itself.
set(TESSARON_FLOAT_RULES -ffp-contract=off -fno-fast-math)
add_compile_options(${TESSARON_FLOAT_RULES})
