# Shared by scripts/run and scripts/test: Debian packages, configure, build.
# Sourced, not run.

KV_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Everything the build, the tests, the fuzzers and the demo need.
KV_PACKAGES=(
    build-essential cmake ninja-build ccache pkg-config git clang clang-format libclang-rt-14-dev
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

# Installs what is missing: one apt-get update and one apt-get install, only
# when at least one package is not there yet.
kv_install_deps() {
    local missing=() p
    for p in "${KV_PACKAGES[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$p")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    kv_log "installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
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
    cmake -S "$KV_ROOT" -B "$dir" -G Ninja "${options[@]}" >/dev/null
    cmake --build "$dir" -j "$(kv_jobs)" ${targets[@]+--target "${targets[@]}"}
}
