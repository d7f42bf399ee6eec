#!/usr/bin/env bash
# Installs the Debian packages that the web build needs (emscripten), and with the
# argument `test` those that its page test needs (chromium, node and npm), when missing.
set -eu
# package:command; a command found on PATH (say a node from elsewhere) counts as installed
pkgs=(emscripten:em++)
[ "${1:-}" = test ] && pkgs+=(chromium:chromium nodejs:node npm:npm)
missing=()
for pc in "${pkgs[@]}"; do
    p=${pc%%:*}
    command -v "${pc##*:}" >/dev/null 2>&1 && continue
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing missing Debian packages: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
