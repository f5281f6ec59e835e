#!/usr/bin/env bash
# The same work on Linux and on Windows (under Wine), and the same flash at
# the end. On each side: kvsim with the preset p502-l5 and 2 MiB of flash
# kept in a file; kvtool info; kvtool config set (before the update, which
# leaves the settings for the device to set up at its next start); kvtool
# update --package with a province choice and --verify; kvtool info again;
# kvtool serve and kvtool check against it on loopback. Then the two flash
# files are compared byte for byte, and what kvtool info said.
#
#   tests/windows/same_flash.sh LINUX_BUILD WINDOWS_BUILD
#
# The Wine environment (WINEPREFIX...) comes from the caller (scripts/test
# --windows). Exit code 0 when every step passed on both sides and the flash
# images are equal.
set -euo pipefail
linux=$1
windows=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/kv-same-flash.XXXXXX")
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

log() { printf '==> %s\n' "$*" >&2; }
fail() {
    log "FAILED: $*"
    exit 1
}

# wait_for SECONDS TEST...: runs the test every 100 ms until it holds.
wait_for() {
    local tenths=$(($1 * 10)) i
    shift
    for ((i = 0; i < tenths; ++i)); do
        if "$@"; then
            return 0
        fi
        sleep 0.1
    done
    return 1
}

# The package: the demo package of kvtool pkg demo (GPS data too large for the
# device, so a province choice is needed), unpacked from its ZIP archive.
"$linux/tools/kvtool" pkg demo "$work" >/dev/null
unzip -p "$work/UserFiles/File/corvella-demo.zip" '*.dkv' >"$work/demo.dkv"
[ -s "$work/demo.dkv" ] || fail "no package in the demo archive"

# run_side NAME: the steps on one side. $run runs a program of the side,
# $bin is its folder of programs, $p turns a path into the side's form.
run_side() {
    local side=$1 dir="$work/$1" out
    mkdir -p "$dir/devices" "$dir/tmp" "$dir/site"
    # TMPDIR stays a path of this system: Wine itself reads it too, and the
    # Windows programs take "/tmp/..." on drive Z: as well.
    export TMPDIR="$dir/tmp"
    unset KV_SIM_DIR
    local device="sim:$($p "$dir/devices/kv.sock")"

    log "$side: kvsim with the preset p502-l5"
    $run "$bin/kvsim$exe" --socket "$($p "$dir/devices/kv.sock")" --preset p502-l5 \
        --flash-size 2MiB --flash "$($p "$dir/flash.bin")" --quiet >"$dir/kvsim.log" 2>&1 &
    pids+=("$!")
    local kvsim=$!
    wait_for 60 test -e "$dir/devices/kv.sock" || { cat "$dir/kvsim.log" >&2; fail "$side: kvsim"; }

    log "$side: kvtool info"
    $run "$bin/kvtool$exe" info --device "$device" >"$dir/info-before.txt" ||
        fail "$side: kvtool info"
    grep -q '2024' "$dir/info-before.txt" || fail "$side: info shows no data dates"

    log "$side: kvtool config set"
    $run "$bin/kvtool$exe" config set --device "$device" --band k1=off --band ku=on \
        --show-frequency on --time-zone 8 --bright-start 6 --bright-end 18 --yes \
        >"$dir/config.txt" 2>&1 || { cat "$dir/config.txt" >&2; fail "$side: kvtool config set"; }

    log "$side: kvtool update --package --verify"
    $run "$bin/kvtool$exe" update --package "$($p "$work/demo.dkv")" --device "$device" \
        --provinces 北京,上海,广东 --yes --verify >"$dir/update.txt" 2>"$dir/update.err" ||
        { cat "$dir/update.txt" "$dir/update.err" >&2; fail "$side: kvtool update"; }
    tail -n 1 "$dir/update.txt" | grep -q '更新成功！' || fail "$side: the update did not succeed"

    $run "$bin/kvtool$exe" info --device "$device" >"$dir/info-after.txt" ||
        fail "$side: kvtool info after the update"

    log "$side: kvtool check against kvtool serve"
    $run "$bin/kvtool$exe" serve "$($p "$dir/site")" --port 0 >"$dir/serve.out" 2>"$dir/serve.log" &
    pids+=("$!")
    wait_for 60 grep -qs '^serving ' "$dir/serve.out" || { cat "$dir/serve.log" >&2; fail "$side: serve"; }
    local url
    url=$(sed -n 's/^serving .* at \(http:\/\/[^ ]*\)\/$/\1/p' "$dir/serve.out")
    $run "$bin/kvtool$exe" pkg demo "$($p "$dir/site")" --base-url "$url" >/dev/null
    KV_VERSION_HOST=${url#http://} $run "$bin/kvtool$exe" check --json >"$dir/check.json" ||
        fail "$side: kvtool check"
    grep -q '20240601' "$dir/check.json" || fail "$side: check names no version 20240601"

    # The simulated device is stopped only now: its flash file is complete
    # (every write lands in the mapped file at once).
    kill -INT "$kvsim" 2>/dev/null || true
    wait_for 20 sh -c "! kill -0 $kvsim 2>/dev/null" || kill -KILL "$kvsim" 2>/dev/null || true
}

# Linux: the programs as they are.
run=""
bin="$linux/tools"
exe=""
p() { printf '%s' "$1"; }
p=p
run_side linux

# Windows: under Wine, paths on drive Z: (the root of this system).
run="wine"
bin="$windows/tools"
exe=".exe"
pz() { printf 'Z:%s' "$1"; }
p=pz
run_side windows

log "comparing the flash images"
cmp "$work/linux/flash.bin" "$work/windows/flash.bin" || fail "the flash images differ"
# The device's path is the only line that may differ.
diff <(grep -v '^device ' "$work/linux/info-after.txt") \
    <(grep -v '^device ' "$work/windows/info-after.txt") >&2 ||
    fail "kvtool info differs after the update"
log "the same flash on Linux and Windows ($(stat -c %s "$work/linux/flash.bin") bytes), the same device information"
