#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need that
# is not installed yet. Run as root on Debian 12. Nothing is downloaded from
# anywhere but Debian's archive.
set -euo pipefail

packages=(
    # toolchain and JUCE
    g++ cmake ninja-build ccache pkg-config python3 juce-modules-source juce-tools
    # libraries the plug-in and the standalone program build against
    libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev libx11-dev
    libxcomposite-dev libxcursor-dev libxext-dev libxinerama-dev libxrandr-dev
    libxrender-dev libgl-dev libcurl4-openssl-dev libflac-dev libvorbis-dev
    libogg-dev libwebkit2gtk-4.1-dev libgtk-3-dev
    # the parser behind the reader of outside JSON
    libsimdjson-dev
    # the sanitizer build and its fuzz targets (clang with libFuzzer, the
    # sanitizers' runtimes and the symbolizer for readable reports)
    clang libclang-rt-14-dev llvm
    # the web view plays background videos through GStreamer: demuxers for
    # MP4/QuickTime and WebM, the VP8/VP9 decoders (plugins-good), Ogg and
    # Theora (plugins-base) and the H.264 decoder (libav)
    gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
    # tests, benchmarks and the tools they drive
    libgtest-dev libbenchmark-dev chromium xvfb xauth xdotool imagemagick ffmpeg python3-pil
    fonts-inter jackd2 zenity
    # free faces the text wall falls back to (narrow, black, clean and mono)
    fonts-liberation fonts-lato
    # a comma-decimal locale built by the export tests (localedef sources)
    locales
    # GTK and WebKitGTK from Python: the drag source of the end-to-end drop
    # test (tests/e2e/drag_source.py) and the page's scripts in WebKitGTK
    # (tests/page/bench/webkit-*.py)
    python3-gi gir1.2-gtk-3.0 gir1.2-webkit2-4.1
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed"; then
        missing+=("$package")
    fi
done

# Node.js with npm runs the page tests; any installed Node 18 or newer will do.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
    missing+=(nodejs npm)
fi

if [ "${#missing[@]}" -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update
    apt-get install -y --no-install-recommends "${missing[@]}"
fi
