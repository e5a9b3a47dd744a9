#!/usr/bin/env bash
# Renders the country flags of the cluster picker (96x72 PNG) from the 4:3 SVGs of npm's flag-icons.
# Usage: tools/flags/make_flags.sh [flag-icons package dir]
# Without an argument the package is installed into a temporary folder, which is removed afterwards.
set -euo pipefail

version=7.5.0
repo=$(cd "$(dirname "$0")/../.." && pwd)
out="$repo/flags"
codes="us ca mx br ar cl gb de fr it es pt nl be ch at se no dk fi is ie pl cz hu gr ro ua ru tr il ae sa za eg
jp kr kp cn hk mo tw sg my th vn id ph kh la mm in pk bd au nz"

pkg=${1:-}
tmp=
if [[ -z "$pkg" ]]; then
    tmp=$(mktemp -d)
    trap 'rm -rf "$tmp"' EXIT
    (cd "$tmp" && npm init -y >/dev/null && npm install --no-audit --no-fund "flag-icons@$version" >/dev/null)
    pkg="$tmp/node_modules/flag-icons"
fi

mkdir -p "$out"
for code in $codes; do
    rsvg-convert -w 96 -h 72 -f png -o "$out/$code.png" "$pkg/flags/4x3/$code.svg"
done
# The panel also labels Britain "UK".
cp "$out/gb.png" "$out/uk.png"
cp "$pkg/LICENSE" "$out/LICENSE.flag-icons"
echo "wrote $(ls "$out"/*.png | wc -l) flags to $out"
