#!/usr/bin/env bash
# Installs every Debian 12 package the project needs to build, run and test (polkitd: pkaction, which
# the install test asks whether the TUN helper's action is found; qt6-image-formats-plugins: the TIFF and
# WebP readers for the pictures a ticket reply attaches, whose PNG, JPEG, GIF, BMP and icon readers come
# with qt6-base-dev's Qt GUI library; qt6-translations-l10n: Qt's own texts, its dialogs', in Chinese; ccache: the test command's compiler
# cache; gdb: the stacks of a test that hangs).
set -euo pipefail
packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-declarative-dev qt6-svg-dev libqt6svg6 qt6-5compat-dev
    qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts
    qml6-module-qtquick-window qml6-module-qtquick-templates qml6-module-qtqml-workerscript
    qml6-module-qtqml qml6-module-qtqml-models qml6-module-qt5compat-graphicaleffects
    qml6-module-qtquick-shapes qml6-module-qtquick-dialogs qml6-module-qt-labs-folderlistmodel qml6-module-qttest
    libqt6sql6-sqlite qtkeychain-qt6-dev libqrcodegencpp-dev libjpeg62-turbo-dev zlib1g-dev zbar-tools qt6-image-formats-plugins
    qt6-translations-l10n
    tor-geoipdb publicsuffix
    xvfb xauth libgl1-mesa-dri dbus-daemon gnome-keyring
    x11-utils libxcb1-dev libxcb-xkb-dev xdotool
    clang libclang-rt-14-dev
    iproute2 util-linux openssl ca-certificates git polkitd ccache gdb
)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO=sudo
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The engine library is built with Go, at least the release engine/go/go.mod names. Debian 12's own Go is
# older: take a new enough one that is already here (PATH, /usr/local/go, one fetched before), else fetch
# the toolchain the Go module proxy serves, with whatever Go there is.
cd "$(dirname "$0")/.."
go_minimum=$(sed -n 's/^go \([0-9.]*\)$/\1/p' engine/go/go.mod)
go_fetched=${TERVO_GO_DIR:-$HOME/.local/share/tervo-go}
go_fetch_version=go1.24.6
new_enough() {
    local version
    version=$("$1" env GOVERSION 2>/dev/null | sed -n 's/^go\([0-9.]*\).*/\1/p') || return 1
    [ -n "$version" ] && [ "$(printf '%s\n%s\n' "$go_minimum" "$version" | sort -V | head -n 1)" = "$go_minimum" ]
}
found_go=""
for candidate in "$(command -v go || true)" /usr/local/go/bin/go "$go_fetched/bin/go" /usr/lib/go/bin/go; do
    if [ -n "$candidate" ] && [ -x "$candidate" ] && new_enough "$candidate"; then
        found_go=$candidate
        break
    fi
done
if [ -z "$found_go" ]; then
    any_go=$(command -v go || true)
    for candidate in /usr/local/go/bin/go /usr/lib/go/bin/go; do
        if [ -z "$any_go" ] && [ -x "$candidate" ]; then any_go=$candidate; fi
    done
    if [ -z "$any_go" ]; then
        SUDO=""
        [ "$(id -u)" -eq 0 ] || SUDO=sudo
        DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends golang-go
        any_go=/usr/lib/go/bin/go
    fi
    echo "Fetching Go $go_fetch_version through the Go module proxy into $go_fetched"
    module=golang.org/toolchain@v0.0.1-$go_fetch_version.linux-$(dpkg --print-architecture)
    scratch=$(mktemp -d)
    dir=$(cd "$scratch" && GOFLAGS=-mod=mod "$any_go" mod download -json "$module" | sed -n 's/^\t"Dir": "\(.*\)",$/\1/p')
    rm -rf "$scratch"
    if [ -z "$dir" ] || [ ! -f "$dir/bin/go" ]; then
        echo "Missing: Go $go_minimum or newer for the engine library; the Go module proxy did not give $module." >&2
        echo "Install one (https://go.dev/dl/) as /usr/local/go, or put it on PATH, and run this again." >&2
        exit 1
    fi
    rm -rf "$go_fetched"
    mkdir -p "$(dirname "$go_fetched")"
    cp -r "$dir" "$go_fetched"
    chmod -R u+w "$go_fetched"
    # Module files carry no modes: the toolchain's programs are made executable again.
    chmod +x "$go_fetched/bin/"* "$go_fetched/pkg/tool/"*/*
    found_go=$go_fetched/bin/go
    new_enough "$found_go" || { echo "Missing: Go $go_minimum or newer ($found_go does not run)" >&2; exit 1; }
fi
echo "Go for the engine: $found_go ($("$found_go" env GOVERSION))"
