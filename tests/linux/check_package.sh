#!/usr/bin/env bash
# Checks a built Debian package: its file list, lintian, the desktop entry,
# the AppStream metadata, the manual pages, and the programs run from the
# unpacked package.
#
#   tests/linux/check_package.sh PACKAGE.deb
set -euo pipefail

deb=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    printf 'FAILED: %s\n' "$*" >&2
    failures=$((failures + 1))
}
pass() { printf 'ok: %s\n' "$*"; }

# Every file a desktop installation needs, and nothing outside /usr.
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/files"
expected=(
    /usr/bin/morvane /usr/bin/kvtool /usr/bin/kvsim
    /usr/lib/udev/rules.d/60-kv-updater.rules
    /usr/share/applications/org.morvane.Morvane.desktop
    /usr/share/metainfo/org.morvane.Morvane.metainfo.xml
    /usr/share/man/man1/morvane.1.gz /usr/share/man/man1/kvtool.1.gz
    /usr/share/man/man1/kvsim.1.gz
    /usr/share/doc/morvane/copyright /usr/share/doc/morvane/changelog.gz
)
for size in 16 22 24 32 48 64 128 256; do
    expected+=("/usr/share/icons/hicolor/${size}x${size}/apps/morvane.png")
done
for f in "${expected[@]}"; do
    grep -qx -- "$f" "$work/files" || fail "the package lacks $f"
done
outside=$(grep -v -e '^/usr/' -e '^/$' "$work/files" || true)
[ -z "$outside" ] || fail "files outside /usr: $outside"
pass "file list (${#expected[@]} files checked)"

# lintian: no errors (its warnings are printed for the log).
if lintian --fail-on error "$deb" >"$work/lintian.txt" 2>&1; then
    pass "lintian"
else
    cat "$work/lintian.txt" >&2
    fail "lintian reports errors"
fi
cat "$work/lintian.txt"

# apt can install it here: every dependency resolves on this release.
if apt-get install --simulate "$deb" >"$work/apt.txt" 2>&1; then
    pass "apt-get install --simulate"
else
    cat "$work/apt.txt" >&2
    fail "apt-get cannot install the package"
fi

dpkg -x "$deb" "$work/root"
usr="$work/root/usr"

desktop-file-validate "$usr/share/applications/org.morvane.Morvane.desktop" \
    && pass "desktop entry" || fail "desktop-file-validate"
appstreamcli validate --no-net --pedantic "$usr/share/metainfo/org.morvane.Morvane.metainfo.xml" \
    >"$work/appstream.txt" 2>&1 && pass "AppStream metadata" || {
    cat "$work/appstream.txt" >&2
    fail "appstreamcli validate"
}

for page in morvane kvtool kvsim; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l \
        "$usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null || echo "man failed")
    [ -z "$warnings" ] && pass "manual page $page" || fail "manual page $page: $warnings"
done

# The programs run from the unpacked tree.
for prog in kvtool kvsim morvane; do
    out=$("$usr/bin/$prog" --version 2>&1) && [[ "$out" == "$prog "* ]] \
        && pass "$prog --version: $out" || fail "$prog --version: $out"
done
out=$("$usr/bin/kvtool" pkg inspect "$root/tests/package/golden/gen520_enciphered.dkv" 2>&1) \
    && grep -q 520 <<<"$out" && pass "kvtool pkg inspect from the package" \
    || fail "kvtool pkg inspect: $out"

if [ "$failures" -ne 0 ]; then
    echo "package checks: $failures failed" >&2
    exit 1
fi
echo "package checks passed"
