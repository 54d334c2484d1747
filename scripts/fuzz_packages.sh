#!/usr/bin/env bash
# Installs what the libFuzzer builds need beyond the normal set-up: clang and its sanitizer
# runtime (libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer for clang). The fuzz
# scripts call it, the test command's fuzz pass among them.
set -euo pipefail
packages=(clang-14 libclang-rt-14-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
  echo "[fuzz] installing Debian packages: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
