#!/usr/bin/env bash
# The licence notices of the MinGW-w64 runtime shipped with the program (libstdc++, libgcc and
# winpthreads) and of zlib, from Debian's own copyright files.
#   runtime_licenses.sh DEST
set -euo pipefail
dest=$1
mkdir -p "$dest/mingw-w64-runtime" "$dest/zlib"
cp /usr/share/doc/gcc-mingw-w64-base/copyright "$dest/mingw-w64-runtime/gcc-copyright.txt"
cp /usr/share/doc/mingw-w64-x86-64-dev/copyright "$dest/mingw-w64-runtime/mingw-w64-copyright.txt"
# libstdc++ and libgcc: GPL 3 with the GCC Runtime Library Exception (quoted in gcc-copyright.txt).
cp /usr/share/common-licenses/GPL-3 "$dest/mingw-w64-runtime/GPL-3.txt"
cp /usr/share/doc/libz-mingw-w64/copyright "$dest/zlib/debian-copyright.txt"
cat >"$dest/README.txt" <<'TXT'
Sorrelane ships these libraries, each under its own licence; the folders beside this file hold
their notices (and Debian's copyright file of the source each was built from):

  qtbase, qtimageformats   Qt 6.4.2, GNU LGPL version 3 (LGPL-3.0-only.txt). Qt is used as shared
                           libraries (Qt6*.dll and the plugins), which may be replaced by other
                           builds of the same version.
  sqlite                   SQLite, public domain
  openssl                  OpenSSL 3.0 (libcrypto), Apache License 2.0
  curl                     libcurl, curl licence (MIT style)
  libzip                   libzip, BSD 3-clause
  libxml2                  libxml2, MIT
  zlib                     zlib licence
  mingw-w64-runtime        libstdc++ and libgcc (GPL 3 with the GCC Runtime Library Exception),
                           winpthreads (MIT style)

The source of each is Debian 12's source package of the same name and version.
TXT
