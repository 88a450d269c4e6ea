#!/usr/bin/env bash
# Installs the Debian packages Parcelox needs to build, test and run its demo.
# Safe to run again: only missing packages are fetched.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config clang clang-format-14 clang-tidy-14
  libgtest-dev libgmock-dev libbenchmark-dev libgmime-3.0-dev
  libsqlite3-dev libssl-dev zlib1g-dev libminizip-dev libxxhash-dev libxml2-dev libclamav-dev libcurl4-openssl-dev
  qt6-base-dev libicu-dev fonts-liberation poppler-utils libxlsxwriter-dev python3-openpyxl
  python3 python3-aiosmtpd python3-pyftpdlib dante-server unzip libxcb1-dev tinyproxy
  dovecot-core dovecot-pop3d macutils mpack maildrop
  libarchive-dev liblzma-dev p7zip-full bzip2 xz-utils zstd lz4 lzip lzop binutils ncompress gcab arj genisoimage
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
