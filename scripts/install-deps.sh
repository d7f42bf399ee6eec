#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need, when they are missing;
# with the argument `fuzz`, those that the fuzz targets need (clang and its libFuzzer).
set -eu
if [ "${1:-}" = fuzz ]; then
    pkgs=(clang libclang-rt-14-dev)
else
    pkgs=(build-essential cmake pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          libsdl2-dev libpng-dev libcli11-dev nlohmann-json3-dev libssl-dev console-setup-linux
          libchafa-dev # the terminal front end's pictures
          openmpt123   # the tune tests play quillf.000 in a real module player
          python3      # scripts/include_graph.py
          imagemagick  # the own-intro recipe test edits with convert
          ffmpeg       # --video, and the video tests
          tmux xvfb xdotool # the terminal's and the window's end-to-end tests
          dpkg-dev file)    # make package: dpkg-shlibdeps for the Depends, file for CPack
fi
missing=()
for p in "${pkgs[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing missing Debian packages: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
