# Shared by the project's scripts: paths, and the bootstrap that every entry point runs first.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
deps_prefix=${ZELTOR_DEPS_PREFIX:-/opt/zeltor-deps}
build_dir=${ZELTOR_BUILD_DIR:-$root/build}
jobs=${JOBS:-$(nproc)}

# Installs what is missing (as root), then proves the machine can run the tests.
ensure_dependencies() {
  if [ "$(id -u)" = 0 ]; then
    "$root/scripts/bootstrap"
  else
    echo "scripts: not root, so nothing is installed; checking what is there"
  fi
  "$root/scripts/bootstrap" --check
}

# Configures quietly (errors still show), then builds the named targets, or everything without names.
configure_and_build() {
  cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_PREFIX_PATH="$deps_prefix" -DZELTOR_WERROR=ON > /dev/null
  if [ $# = 0 ]; then
    cmake --build "$build_dir" -j "$jobs"
  else
    cmake --build "$build_dir" -j "$jobs" --target "$@"
  fi
}
