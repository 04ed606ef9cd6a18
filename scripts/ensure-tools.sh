#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when some are
# missing and we may (root). Sourced by the other scripts.
set -euo pipefail

setctl_missing_packages() {
  local with_windows=${1:-}
  local missing=()
  command -v cmake >/dev/null 2>&1 || missing+=(cmake)
  command -v ninja >/dev/null 2>&1 || missing+=(ninja-build)
  command -v g++ >/dev/null 2>&1 || missing+=(g++)
  [ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
  [ -f /usr/include/nlohmann/json.hpp ] || missing+=(nlohmann-json3-dev)
  command -v dpkg-shlibdeps >/dev/null 2>&1 || missing+=(dpkg-dev)
  command -v groff >/dev/null 2>&1 || missing+=(groff-base)
  command -v man >/dev/null 2>&1 || missing+=(man-db)
  command -v clang-tidy >/dev/null 2>&1 || missing+=(clang-tidy)
  command -v clang-format >/dev/null 2>&1 || missing+=(clang-format)
  command -v clang++-14 >/dev/null 2>&1 || missing+=(clang-14)
  [ -n "$(ls /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a 2>/dev/null)" ] ||
    missing+=(libclang-rt-14-dev)
  if [ -n "$with_windows" ]; then
    command -v i686-w64-mingw32-g++-win32 >/dev/null 2>&1 || missing+=(g++-mingw-w64-i686)
    command -v wine >/dev/null 2>&1 || missing+=(wine)
    dpkg -s wine32:i386 >/dev/null 2>&1 || missing+=(wine32)
  fi
  printf '%s\n' "${missing[@]}"
}

# setctl_ensure_tools [windows]: the POSIX tool chain, and with "windows" the
# mingw-w64 cross compiler and wine as well.
setctl_ensure_tools() {
  local missing
  missing=$(setctl_missing_packages "${1:-}" | tr '\n' ' ')
  [ -z "${missing// /}" ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: $missing(install them, or run this as root)" >&2
    return 1
  fi
  echo "installing: $missing" >&2
  export DEBIAN_FRONTEND=noninteractive
  case "$missing" in
    *wine32*) dpkg --add-architecture i386 ;;
  esac
  apt-get update -qq
  # shellcheck disable=SC2086
  apt-get install -y -qq $missing >/dev/null
}
