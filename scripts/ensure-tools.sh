#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when some are
# missing and we may (root). Sourced by the other scripts.
set -euo pipefail

# Whether the kernel runs 32-bit x86 programs: some run with that emulation
# switched off, and there wine32's loader cannot start. The probe is a
# 93-byte static i386 ELF program that only calls exit(0), so it needs no
# 32-bit library to be installed.
setctl_runs_32bit() {
  [ "$(uname -m)" = x86_64 ] || [ "$(uname -m)" = i686 ] || return 1
  local probe status=0
  probe=$(mktemp)
  printf '\177ELF\1\1\1\0\0\0\0\0\0\0\0\0\2\0\3\0\1\0\0\0\124\200\4\10\64\0\0\0' >"$probe"
  printf '\0\0\0\0\0\0\0\0\64\0\40\0\1\0\0\0\0\0\0\0' >>"$probe"
  printf '\1\0\0\0\0\0\0\0\0\200\4\10\0\200\4\10\135\0\0\0\135\0\0\0\5\0\0\0\0\20\0\0' >>"$probe"
  printf '\270\1\0\0\0\61\333\315\200' >>"$probe"
  chmod +x "$probe"
  "$probe" 2>/dev/null || status=$?
  rm -f "$probe"
  [ "$status" -eq 0 ] || /lib/ld-linux.so.2 --version >/dev/null 2>&1
}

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
  command -v lintian >/dev/null 2>&1 || missing+=(lintian)
  command -v clang-tidy >/dev/null 2>&1 || missing+=(clang-tidy)
  command -v clang-format >/dev/null 2>&1 || missing+=(clang-format)
  command -v clang++-14 >/dev/null 2>&1 || missing+=(clang-14)
  [ -n "$(ls /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a 2>/dev/null)" ] ||
    missing+=(libclang-rt-14-dev)
  if [ -n "$with_windows" ]; then
    # The shipped build is 32-bit; the 64-bit one is what wine runs where
    # 32-bit programs cannot, and beside the 32-bit one where they can.
    command -v i686-w64-mingw32-g++-win32 >/dev/null 2>&1 || missing+=(g++-mingw-w64-i686)
    command -v x86_64-w64-mingw32-g++-win32 >/dev/null 2>&1 || missing+=(g++-mingw-w64-x86-64)
    # Renders the manual pages as HTML for the Windows ZIP; a Windows build
    # will not configure without it.
    command -v mandoc >/dev/null 2>&1 || missing+=(mandoc)
    [ -x /usr/lib/wine/wine64 ] || missing+=(wine64)
    command -v wineserver >/dev/null 2>&1 || missing+=(wine)
    if setctl_runs_32bit; then
      dpkg -s wine32:i386 >/dev/null 2>&1 || missing+=(wine32:i386)
    fi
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
    *wine32*)
      dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
      ;;
  esac
  apt-get update -qq
  # shellcheck disable=SC2086
  apt-get install -y -qq $missing >/dev/null
}

# setctl_ensure_slurm: the Slurm daemons, its clients and munge, which the
# job-array tests run a cluster with (scripts/slurm-up.sh), and ip, unshare
# and nsenter, which make its nodes' namespaces and network. Kept apart
# from setctl_ensure_tools so that builds which never submit a job do not
# pull them in.
setctl_ensure_slurm() {
  local missing=()
  command -v slurmctld >/dev/null 2>&1 || missing+=(slurmctld)
  command -v slurmd >/dev/null 2>&1 || missing+=(slurmd)
  command -v sbatch >/dev/null 2>&1 || missing+=(slurm-client)
  command -v munged >/dev/null 2>&1 || missing+=(munge)
  command -v ip >/dev/null 2>&1 || missing+=(iproute2)
  { command -v unshare && command -v nsenter; } >/dev/null 2>&1 || missing+=(util-linux)
  [ "${#missing[@]}" -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${missing[*]} (install them, or run this as root)" >&2
    return 1
  fi
  echo "installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  # The lists are fetched only when they lack the packages, or when they are
  # so old that the versions they name are gone from the mirror.
  local updated=
  if ! apt-cache show slurmctld >/dev/null 2>&1; then
    apt-get update -qq
    updated=1
  fi
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null && return 0
  [ -z "$updated" ] || return 1
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}
