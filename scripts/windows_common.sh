# The Windows build, shared by scripts/windows and scripts/test --windows:
# the MinGW-w64 cross compilers and Wine from Debian, the Windows libraries
# cross-built from Debian's own source packages, our Qt-free tree configured
# for Windows, and a headless Wine to run what it builds. Sourced after
# common.sh, not run.

# What the Windows build needs beside KV_PACKAGES (installed only for it).
KV_WINDOWS_PACKAGES=(
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    libz-mingw-w64-dev wine wine64 dpkg-dev unzip
)

KV_MINGW=x86_64-w64-mingw32
KV_WINDOWS_TOOLCHAIN="$KV_ROOT/cmake/MingwW64Toolchain.cmake"

# Where built library prefixes are kept, one per key, reused across trees
# and clones of this machine.
KV_WINDOWS_CACHE=${KV_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/morvane/windows-libs}

source "$KV_ROOT/scripts/windows_libs.sh"

kv_windows_install_deps() {
    kv_install_packages "${KV_WINDOWS_PACKAGES[@]}"
}

# Configures (once) and builds the Windows tree $1: the Qt-free layers, kvtool.exe,
# kvsim.exe and the Qt-free test programs. More arguments after "--" name targets.
kv_windows_build() {
    local dir=$1
    shift
    kv_stage "windows libraries" kv_windows_libs "$dir" || return 1
    KV_WINDOWS_PREFIX=$KV_WINDOWS_PREFIX kv_build "$dir" \
        -DCMAKE_TOOLCHAIN_FILE="$KV_WINDOWS_TOOLCHAIN" -DKV_WINDOWS_PREFIX="$KV_WINDOWS_PREFIX" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_WITH_QT=OFF -DKV_BENCH=OFF "$@"
}

# A headless Wine of its own under the tree $1 (no display, no desktop
# integration, no Mono or Gecko download), made once.
kv_wine_env() {
    local dir=$1
    export WINEPREFIX="$dir/wine"
    export WINEDEBUG=${WINEDEBUG:--all}
    export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
    export WINEARCH=win64
    unset DISPLAY WAYLAND_DISPLAY
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        kv_log "making the Wine prefix $WINEPREFIX"
        wine wineboot --init >/dev/null 2>&1 || true
        wineserver -w
    fi
}
