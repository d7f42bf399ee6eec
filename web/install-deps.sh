#!/usr/bin/env bash
# Installs the Debian packages that the web build needs (emscripten), and with the
# argument `test` those that its page test needs (chromium, node and npm), when missing.
set -eu
pkgs=(emscripten)
[ "${1:-}" = test ] && pkgs+=(chromium nodejs npm)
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
