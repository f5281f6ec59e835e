# Shared by scripts/run and scripts/test: Debian packages, configure, build.
# Sourced, not run.

KV_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Everything the build, the tests, the fuzzers and the demo need.
KV_PACKAGES=(
    build-essential cmake ninja-build ccache mold pkg-config git clang clang-format libclang-rt-14-dev
    qt6-base-dev libhidapi-dev libudev-dev libcurl4-openssl-dev curl
    zlib1g-dev libminizip-dev libpng-dev libcpp-httplib-dev libcli11-dev nlohmann-json3-dev
    libgtest-dev libgmock-dev libbenchmark-dev fonts-wqy-microhei
    qt6-l10n-tools qt6-translations-l10n
    dbus at-spi2-core python3-gi gir1.2-atspi-2.0
    iproute2 procps umockdev libumockdev-dev
    dpkg-dev lintian desktop-file-utils appstream man-db
    xvfb xauth xdotool x11-utils imagemagick
)

kv_log() { printf '==> %s\n' "$*" >&2; }

# kv_stage NAME COMMAND...: runs COMMAND and prints how long it took
# ("==> time: NAME 123 s"), so that every log shows where the time goes.
# Returns the command's status.
kv_stage() {
    local name=$1 start status=0
    shift
    start=$(date +%s)
    "$@" || status=$?
    kv_log "time: $name $(( $(date +%s) - start )) s"
    return $status
}

# Installs what is missing of KV_PACKAGES.
kv_install_deps() {
    kv_install_packages "${KV_PACKAGES[@]}"
}

# Installs the packages named that are missing: one apt-get update and one
# apt-get install, only when at least one package is not there yet.
kv_install_packages() {
    local missing=() p
    for p in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$p")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    kv_log "installing: ${missing[*]}"
    kv_stage "installing packages" kv_apt_install "${missing[@]}"
}

kv_apt_install() {
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    # Another install on the machine (a second tree) is waited for, not failed on.
    $sudo apt-get -o DPkg::Lock::Timeout=900 update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=900 install -y \
        --no-install-recommends "$@"
}

kv_jobs() { nproc 2>/dev/null || echo 2; }

# kv_build DIR [cmake options...] [-- TARGET...]: configures (once) and
# builds DIR: everything, or only the targets named after "--".
kv_build() {
    local dir=$1
    shift
    local options=() targets=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do
        options+=("$1")
        shift
    done
    [ $# -gt 0 ] && shift
    targets=("$@")
    local tree
    tree=$(basename "$dir")
    kv_stage "$tree configure" cmake -S "$KV_ROOT" -B "$dir" -G Ninja "${options[@]}" >/dev/null
    kv_stage "$tree build" cmake --build "$dir" -j "$(kv_jobs)" ${targets[@]+--target "${targets[@]}"}
}
