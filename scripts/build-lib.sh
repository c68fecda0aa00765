# Sourced by the test scripts: configure and build one build folder with every
# option given here, so a folder configured by hand is brought back to them.

# configure_build DIR C_COMPILER CXX_COMPILER [cmake arguments...]
# Flags not named in the arguments are reset to empty. A folder configured with
# another compiler starts from an empty cache (CMake would drop our -D values).
configure_build() {
  local dir=$1 cc=$2 cxx=$3; shift 3
  local cached
  cached=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$dir/CMakeCache.txt" 2>/dev/null || true)
  if [ -n "$cached" ] && [ "$(readlink -f "$cached")" != "$(readlink -f "$(command -v "$cxx")")" ]; then
    rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles" || return 1
  fi
  CC=$cc CXX=$cxx cmake -S . -B "$dir" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_C_FLAGS= -DCMAKE_CXX_FLAGS= -DCMAKE_EXE_LINKER_FLAGS= -DCMAKE_SHARED_LINKER_FLAGS= \
    -DZR_SANITIZE=OFF -DZR_BUILD_TESTS=OFF -DZR_BUILD_FUZZERS=OFF -DZR_BUILD_BENCHMARKS=OFF "$@" >/dev/null
}

# build DIR [targets...]: under a make jobserver (scripts/test) the build takes
# its compile slots from the shared pool; otherwise ZR_JOBS of them (every core
# by default).
build() {
  local dir=$1; shift
  local jobs=(-j "${ZR_JOBS:-$(nproc)}")
  case " ${MAKEFLAGS:-} " in *jobserver*) jobs=() ;; esac
  local targets=()
  [ $# -eq 0 ] || targets=(--target "$@")
  cmake --build "$dir" "${jobs[@]}" "${targets[@]}"
}
