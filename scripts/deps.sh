#!/usr/bin/env bash
# Installs the packages the build and the tests need, when they are missing.
# Quiet and idempotent: a machine that has everything runs no apt-get at all.
set -eu
need=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
for p in make git cmake ninja-build clang lld llvm googletest libgtest-dev binutils-aarch64-linux-gnu qemu-user qemu-system-arm wine wine64 binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev python3 neovim; do
  have_pkg "$p" || need+=("$p")
done
[ ${#need[@]} -eq 0 ] && exit 0
SUDO=""
if [ "$(id -u)" != 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "deps: missing ${need[*]}; install them as root (apt-get install ${need[*]}), or install sudo" >&2
    exit 1
  fi
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
echo "deps: installing ${need[*]}" >&2
$SUDO apt-get update -qq >/dev/null 2>&1 || true
$SUDO apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null 2>&1 || {
  echo "deps: apt-get install failed for: ${need[*]}" >&2
  exit 1
}
