# The Windows libraries: fetched as Debian source packages of the versions
# the Linux build uses, cross-built with MinGW-w64 into a prefix that is kept
# per machine and reused while its key holds. Sourced by windows_common.sh.
# The key covers the recipes (the functions that fetch and build, as bash
# prints them, so comments do not count) and the toolchain file: a change of
# a recipe builds anew.

# The libraries, each as "source package:Linux package": the Windows build
# takes the source of the version that the Linux build uses (the Linux
# package's source version; when the archive no longer offers that exact
# revision, the newest revision of the same upstream version). Header-only
# libraries are installed from their sources too, so that nothing of the
# Linux system's include folder reaches the cross compiler. zlib comes
# ready-built (libz-mingw-w64-dev).
KV_WINDOWS_SOURCES=(
    libpng1.6:libpng-dev
    curl:libcurl4-openssl-dev
    minizip:libminizip-dev
    hidapi:libhidapi-dev
    googletest:libgtest-dev
    cpp-httplib:libcpp-httplib-dev
    cli11:libcli11-dev
    nlohmann-json3:nlohmann-json3-dev
)

# The Debian suite of this machine's archive entries, and its mirrors: the
# deb-src entries of the private sources list are made from them.
kv_windows_apt_sources() {
    local suite mirror security
    suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
    mirror=$(grep -hoE '^URIs: *[^ ]+|^deb +(\[[^]]*\] +)?[^ ]+' \
        /etc/apt/sources.list /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list \
        2>/dev/null | grep -v security | grep -oE '[a-z]+://[^ ]+/debian/?$' | head -n 1 || true)
    mirror=${mirror%/}
    mirror=${mirror:-http://deb.debian.org/debian}
    security=${mirror%/debian}/debian-security
    printf 'deb-src %s %s main\n' "$mirror" "$suite" "$mirror" "$suite-updates"
    printf 'deb-src %s %s-security main\n' "$security" "$suite"
}

# The key of a library prefix: the source versions asked for (the Linux
# packages' source versions), the compiler, and the recipes.
kv_windows_libs_key() {
    local entry src pkg
    {
        for entry in "${KV_WINDOWS_SOURCES[@]}"; do
            src=${entry%%:*}
            pkg=${entry#*:}
            printf '%s %s\n' "$src" "$(dpkg-query -W -f='${source:Version}' "$pkg")"
        done
        dpkg-query -W -f='${Version}\n' g++-mingw-w64-x86-64-posix libz-mingw-w64-dev
        declare -f kv_windows_fetch_source kv_windows_cmake_lib kv_windows_build_lib
        cat "$KV_WINDOWS_TOOLCHAIN"
    } | sha256sum | cut -c1-16
}

# apt-get (or with $2 = apt-cache, apt-cache) with the private sources list
# and lists folder under $1: the system's apt configuration and lists stay as
# they are.
kv_windows_apt() {
    local dir=$1 tool=apt-get
    shift
    if [ "$1" = apt-cache ]; then
        tool=apt-cache
        shift
    fi
    $tool -o Dir::Etc::sourcelist="$dir/sources.list" \
        -o Dir::Etc::sourceparts="$dir/sources.list.d" \
        -o Dir::State::Lists="$dir/lists" -o Dir::Cache="$dir/cache" \
        -o APT::Sandbox::User=root "$@"
}

# Fetches and unpacks the source of $1 whose version is $2 (or, when the
# archive lacks that revision, the newest of the same upstream version) into
# $4/src; $3 is the private apt folder. Prints the folder it unpacked.
kv_windows_fetch_source() {
    local src=$1 want=$2 apt=$3 work=$4 upstream candidates v
    upstream=${want#*:}
    upstream=${upstream%-*}
    candidates=$( { echo "$want"
        kv_windows_apt "$apt" apt-cache showsrc --only-source "$src" 2>/dev/null |
            sed -n 's/^Version: //p' | sort -rV; } |
        awk -v up="$upstream" '{ v = $0; sub(/^[0-9]+:/, "", v); sub(/-[^-]*$/, "", v)
                                 if (v == up && !seen[$0]++) print }')
    mkdir -p "$work/src"
    for v in $candidates; do
        rm -rf "$work/src/$src" && mkdir -p "$work/src/$src"
        if (cd "$work/src/$src" && kv_windows_apt "$apt" source --download-only "$src=$v" \
                >/dev/null 2>&1); then
            # apt checked the files against the archive's signed index; the
            # .dsc's own signature cannot be checked without Debian's keyring.
            (cd "$work/src/$src" && dpkg-source -x ./*.dsc unpacked >../"$src.unpack.log" 2>&1) ||
                { cat "$work/src/$src.unpack.log" >&2; return 1; }
            [ "$v" = "$want" ] || kv_log "$src $want is no longer in the archive: using $v" >&2
            echo "$src $v" >> "$work/versions"
            echo "$work/src/$src/unpacked"
            return 0
        fi
    done
    echo "cannot fetch the source of $src $want" >&2
    return 1
}

# A CMake build of $2 (source folder) in $1, installed into $KV_LIB_PREFIX.
kv_windows_cmake_lib() {
    local build=$1 source=$2
    shift 2
    mkdir -p "$(dirname "$build")"
    cmake -S "$source" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$KV_WINDOWS_TOOLCHAIN" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$KV_LIB_PREFIX" \
        -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF "$@" >"$build.log" 2>&1 &&
        cmake --build "$build" -j "$(kv_jobs)" >>"$build.log" 2>&1 &&
        cmake --install "$build" >>"$build.log" 2>&1 ||
        { tail -n 30 "$build.log" >&2; return 1; }
}

# Builds one library from its unpacked source $2 into $KV_LIB_PREFIX; $1 is
# the source package's name, $3 a folder for the build.
kv_windows_build_lib() {
    local src=$1 dir=$2 build=$3/$1
    local zlib=(-DZLIB_LIBRARY=/usr/$KV_MINGW/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/$KV_MINGW/include)
    case "$src" in
        libpng1.6)
            kv_windows_cmake_lib "$build" "$dir" "${zlib[@]}" -DPNG_SHARED=OFF -DPNG_STATIC=ON \
                -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF ;;
        curl)
            # Windows' own TLS (Schannel), no OpenSSL; HTTP(S) is all we ask of it.
            kv_windows_cmake_lib "$build" "$dir" "${zlib[@]}" -DBUILD_CURL_EXE=OFF \
                -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF \
                -DCURL_USE_LIBPSL=OFF -DUSE_LIBIDN2=OFF -DCURL_ZSTD=OFF -DCURL_BROTLI=OFF \
                -DUSE_NGHTTP2=OFF -DCURL_DISABLE_LDAP=ON -DENABLE_MANUAL=OFF ;;
        hidapi)
            kv_windows_cmake_lib "$build" "$dir" -DHIDAPI_BUILD_HIDTEST=OFF ;;
        googletest)
            kv_windows_cmake_lib "$build" "$dir" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON ;;
        cli11)
            kv_windows_cmake_lib "$build" "$dir" -DCLI11_BUILD_TESTS=OFF \
                -DCLI11_BUILD_EXAMPLES=OFF -DCLI11_BUILD_DOCS=OFF ;;
        nlohmann-json3)
            kv_windows_cmake_lib "$build" "$dir" -DJSON_BuildTests=OFF -DJSON_Install=ON ;;
        cpp-httplib)
            # Header-only upstream (Debian compiles it into a library of its own):
            # the header, and a pkg-config file of the Linux package's name.
            install -D -m 644 "$dir/httplib.h" "$KV_LIB_PREFIX/include/httplib.h"
            mkdir -p "$KV_LIB_PREFIX/lib/pkgconfig"
            printf '%s\n' "prefix=$KV_LIB_PREFIX" 'includedir=${prefix}/include' '' \
                'Name: cpp-httplib' 'Description: C++ HTTP library (header-only)' \
                "Version: $(sed -n 's/^#define CPPHTTPLIB_VERSION "\(.*\)"/\1/p' "$dir/httplib.h")" \
                'Libs: -lws2_32' 'Cflags: -I${includedir}' \
                >"$KV_LIB_PREFIX/lib/pkgconfig/cpp-httplib.pc" ;;
        minizip)
            # The library of its Makefile.am (with the Windows file functions),
            # compiled directly: the source has no build system but autotools.
            local f objects=()
            mkdir -p "$build"
            for f in ioapi mztools unzip zip iowin32; do
                "$KV_MINGW-gcc-posix" -O2 -c "$dir/$f.c" -o "$build/$f.o" \
                    -I/usr/$KV_MINGW/include >>"$build.log" 2>&1 ||
                    { tail -n 30 "$build.log" >&2; return 1; }
                objects+=("$build/$f.o")
            done
            mkdir -p "$KV_LIB_PREFIX/lib/pkgconfig" "$KV_LIB_PREFIX/include/minizip"
            "$KV_MINGW-ar" rcs "$KV_LIB_PREFIX/lib/libminizip.a" "${objects[@]}"
            for f in crypt ioapi mztools unzip zip iowin32; do
                install -m 644 "$dir/$f.h" "$KV_LIB_PREFIX/include/minizip/"
            done
            sed -e "s|@prefix@|$KV_LIB_PREFIX|; s|@exec_prefix@|\${prefix}|" \
                -e 's|@libdir@|${prefix}/lib|; s|@includedir@|${prefix}/include|' \
                -e "s|@PACKAGE_VERSION@|$(sed -n 's/.*AC_INIT(\[minizip\], \[\([^]]*\)\].*/\1/p' \
                    "$dir/configure.ac")|" \
                "$dir/minizip.pc.in" >"$KV_LIB_PREFIX/lib/pkgconfig/minizip.pc" ;;
        *)
            echo "no recipe for $src" >&2
            return 1 ;;
    esac
}

# Makes sure the Windows libraries are built and sets KV_WINDOWS_PREFIX to
# their prefix. $1 is the build tree, which holds the private apt folder,
# the sources and the library builds; the prefix itself lives in the cache
# and is reused while its key holds.
kv_windows_libs() {
    local tree=$1 key prefix work entry src pkg want dir start
    key=$(kv_windows_libs_key)
    prefix="$KV_WINDOWS_CACHE/$key"
    mkdir -p "$KV_WINDOWS_CACHE"
    exec 9>"$KV_WINDOWS_CACHE/.lock"
    flock 9
    if [ -f "$prefix/.complete" ]; then
        KV_WINDOWS_PREFIX=$prefix
        exec 9>&-
        return 0
    fi
    # What a build that was cut short left (the lock says none runs now).
    rm -rf "$KV_WINDOWS_CACHE"/*.tmp
    start=$(date +%s)
    kv_log "building the Windows libraries from Debian's sources (key $key)"
    work="$tree/windows-libs"
    rm -rf "$work" "$prefix.tmp"
    mkdir -p "$work/apt/lists/partial" "$work/apt/sources.list.d" "$work/apt/cache" "$prefix.tmp"
    kv_windows_apt_sources >"$work/apt/sources.list"
    kv_windows_apt "$work/apt" update >"$work/apt-update.log" 2>&1 ||
        { cat "$work/apt-update.log" >&2; return 1; }
    export KV_LIB_PREFIX="$prefix.tmp"
    for entry in "${KV_WINDOWS_SOURCES[@]}"; do
        src=${entry%%:*}
        pkg=${entry#*:}
        want=$(dpkg-query -W -f='${source:Version}' "$pkg")
        dir=$(kv_windows_fetch_source "$src" "$want" "$work/apt" "$work") || return 1
        kv_log "building $src ($(tail -n 1 "$work/versions" | cut -d' ' -f2)) for Windows"
        kv_windows_build_lib "$src" "$dir" "$work/build" || return 1
    done
    # The prefix names itself: pkg-config files and CMake packages carry the
    # final path once it is moved into place.
    grep -rlF "$prefix.tmp" "$prefix.tmp" | xargs -r sed -i "s|$prefix\.tmp|$prefix|g"
    cp "$work/versions" "$prefix.tmp/VERSIONS"
    touch "$prefix.tmp/.complete"
    mv "$prefix.tmp" "$prefix"
    unset KV_LIB_PREFIX
    kv_log "the Windows libraries took $(($(date +%s) - start)) s; they are kept in $prefix"
    KV_WINDOWS_PREFIX=$prefix
    exec 9>&-
}

