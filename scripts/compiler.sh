# Sourced by scripts/run, scripts/bench and scripts/test: the compiler a person's build and the full
# suite's build share, so the code CI compiles is compiled by the compiler a person's build uses.
# clang 16 (scripts/setup installs it); the thread-checking build alone stays with GCC (scripts/test
# says why), so both compilers' warnings stop a change there.
tandril_compiler=(-DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16)

# forget_other_compiler BUILD: drops BUILD's configuration unless clang 16 made it, so a build folder
# an earlier run configured with another compiler is configured afresh.
forget_other_compiler() {
  local cache=$1/CMakeCache.txt
  if [ -f "$cache" ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=\(.*/\)\?clang++-16$' "$cache"; then
    rm -rf "$cache" "$1/CMakeFiles"
  fi
}
