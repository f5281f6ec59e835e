#!/usr/bin/env bash
# Redraws the artwork under resources/: the province map from the ECharts
# China map (npm package echarts 4.9.0, fetched into a temporary folder), the
# icons and the banner. The normal build never runs this; the PNG files it
# writes are kept in the repository.
#
#   tools/make_artwork.sh            build kvartgen in build/ and redraw all
#   KVARTGEN=path tools/make_artwork.sh   use an existing kvartgen
set -euo pipefail
source "$(dirname "$0")/../scripts/common.sh"

echarts_version=4.9.0
resources="$KV_ROOT/resources"

kvartgen=${KVARTGEN:-}
if [ -z "$kvartgen" ]; then
    cmake -S "$KV_ROOT" -B "$KV_ROOT/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$KV_ROOT/build" --target kvartgen >/dev/null
    kvartgen="$KV_ROOT/build/tools/kvartgen"
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
kv_log "fetching echarts $echarts_version"
(cd "$scratch" && npm pack --silent "echarts@$echarts_version" >/dev/null)
tar -xzf "$scratch/echarts-$echarts_version.tgz" -C "$scratch" package/map/json/china.json
geojson="$scratch/package/map/json/china.json"

mkdir -p "$resources/map" "$resources/icons"
"$kvartgen" map --geojson "$geojson" --out "$resources/map/china_provinces.png" \
    --report "$resources/map/china_provinces_fit.txt"
"$kvartgen" icons --out-dir "$resources/icons"
mkdir -p "$resources/linux/icons"
"$kvartgen" desktop-icons --out-dir "$resources/linux/icons"
"$kvartgen" banner --out "$resources/banner.png"
