#!/usr/bin/env bash
# Makes the README's pictures of the window in the middle of an update
# (docs/window.png in English, docs/window-de.png in German): runs the demo
# on a virtual display, with a plugin in the window program that opens the
# details log part way through the downloads and saves the window.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
JOBS=${JOBS:-$(nproc)}

bash scripts/install-deps.sh
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPDATER_WERROR=ON >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target update-demo update windowshot

shoot() {
    local locale=$1 picture=$2
    rm -f "$picture"
    xvfb-run -a -s "-screen 0 1024x768x24" \
        env LC_ALL="$locale" LANGUAGE= \
            QT_PLUGIN_PATH="$PWD/$BUILD/scripts/screenshot/plugins" \
            QT_QPA_GENERIC_PLUGINS="windowshot:$PWD/$picture" \
            "$BUILD/scripts/demo/update-demo"
    [[ -s "$picture" ]] || { echo "screenshot: no picture was taken for $locale" >&2; exit 1; }
    echo "screenshot: wrote $picture"
}

mkdir -p docs
shoot C.UTF-8 docs/window.png
shoot de_DE.UTF-8 docs/window-de.png
