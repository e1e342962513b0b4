# Shared set-up of the play and test commands: Debian packages and the build.
# Sourced, not run.

# ensure_packages PKG...: installs what is missing when run as root; otherwise
# prints the one apt-get line to run and stops.
ensure_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        echo "vuqplay: installing ${missing[*]}" >&2
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq </dev/null >/dev/null || { echo "vuqplay: apt-get update failed" >&2; exit 1; }
        apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null >/dev/null \
            || { echo "vuqplay: apt-get install failed" >&2; exit 1; }
    else
        echo "vuqplay: missing Debian packages; run this once, then try again:" >&2
        echo "  sudo apt-get install -y ${missing[*]}" >&2
        exit 1
    fi
}

# Packages that building and playing need. The player opens SDL2 at run time
# and needs no SDL header to build; without the library it plays silently.
VUQ_BUILD_PACKAGES=(cmake make g++ pkg-config libsdl2-2.0-0)
# Packages that the tests need besides: SDL2's development files (the example
# that plays through SDL itself, and the check of the player's SDL
# declarations), GoogleTest, a private PulseAudio server for the end-to-end
# sound test, clang with its sanitizer and fuzzer runtimes.
VUQ_TEST_PACKAGES=(libsdl2-dev libgtest-dev pulseaudio pulseaudio-utils clang libclang-rt-14-dev)
# Packages of the browser target and its tests: the WebAssembly compiler,
# Node for the test driver, Chromium to run the page in, a font for its
# screenshot.
VUQ_WEB_PACKAGES=(emscripten nodejs chromium fonts-dejavu-core)

# Packages of the Windows build: the mingw-w64 cross compilers, GoogleTest's
# sources (built for Windows with the tests), and wine to run the programs.
VUQ_WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev googletest wine wine64)

jobs() { nproc 2>/dev/null || echo 2; }

# configure_and_build DIR [CMAKE ARGS...] -- [TARGETS...]
configure_and_build() {
    local dir=$1; shift
    local args=() targets=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do args+=("$1"); shift; done
    [ "${1:-}" = "--" ] && shift
    targets=("$@")
    cmake -S "$VUQ_ROOT" -B "$dir" "${args[@]}" >/dev/null || exit 1
    if [ ${#targets[@]} -gt 0 ]; then
        cmake --build "$dir" -j "$(jobs)" --target "${targets[@]}" || exit 1
    else
        cmake --build "$dir" -j "$(jobs)" || exit 1
    fi
}
