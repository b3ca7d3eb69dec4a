#!/usr/bin/env bash
# Cross-builds the Windows x86-64 command line, quorvane.exe, on Debian 12 with MinGW-w64, and
# packs quorvane-<version>-windows-x86_64.zip at the top of the repository. Everything it makes
# stays in build-windows/:
#   sqlite-<version>/  the amalgamation of the SQLite that the Linux build links (Debian's
#                      source package, Debian's patches and compile options), made once;
#   googletest/        GoogleTest and GoogleMock cross-built from Debian's /usr/src/googletest;
#   wineprefix/        the wine prefix the unit tests run in (scripts/test-windows.sh);
#   build/             the CMake build (cmake/mingw-w64-x86_64.cmake), its tests run under wine.
# Extra arguments go to the CMake configure step of build/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
out=$root/build-windows
toolchain=$root/cmake/mingw-w64-x86_64.cmake
jobs=$(nproc)
[ "$jobs" -gt 6 ] && jobs=6

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

scripts/install-missing.sh \
  g++-mingw-w64-x86-64-posix wine64 wine \
  cmake ninja-build make zip tcl dpkg-dev gcc \
  sqlite3 libsqlite3-dev libfmt-dev libabsl-dev libgtest-dev libgmock-dev
mkdir -p "$out"

# --- SQLite: the amalgamation of the same version as the Linux build's libsqlite3 ---
sqlite_version=$(dpkg-query -W -f='${Version}' libsqlite3-dev)
sqlite_dir=$out/sqlite-${sqlite_version//[:+~]/_}
if [ ! -f "$sqlite_dir/sqlite3.c" ]; then
  # apt-get source needs a deb-src entry: one mirroring the system's deb entries, for this
  # step only, read by an update of that list alone.
  src_list=/etc/apt/sources.list.d/quorvane-build-windows-src.sources
  trap '$SUDO rm -f "$src_list"' EXIT
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
      $SUDO tee "$src_list" >/dev/null
  else
    src_list=/etc/apt/sources.list.d/quorvane-build-windows-src.list
    grep -h '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
      sed 's/^deb /deb-src /' | $SUDO tee "$src_list" >/dev/null
  fi
  $SUDO apt-get update -q -o Dir::Etc::sourcelist="$src_list" -o Dir::Etc::sourceparts=- \
    -o APT::Get::List-Cleanup=0
  work=$out/sqlite-source
  rm -rf "$work"
  mkdir -p "$work"
  (cd "$work" && apt-get source -q "sqlite3=$sqlite_version" >/dev/null)
  $SUDO rm -f "$src_list"
  trap - EXIT
  tree=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'sqlite3-*' | head -n 1)
  [ -f "$tree/debian/rules" ] || { echo "build-windows: no SQLite source tree in $work" >&2; exit 1; }
  # Debian's configure options that change what is compiled in; the amalgamation itself.
  (cd "$tree" && ./configure --enable-threadsafe --enable-load-extension --enable-fts4 \
      --enable-fts5 --disable-tcl >configure.log 2>&1 && make sqlite3.c >make.log 2>&1) ||
    { echo "build-windows: making sqlite3.c failed, see $tree/*.log" >&2; exit 1; }
  stage=$sqlite_dir.part
  rm -rf "$stage"
  mkdir -p "$stage"
  cp "$tree/sqlite3.c" "$tree/sqlite3.h" "$tree/sqlite3ext.h" "$stage/"
  cp "$tree/debian/copyright" "$stage/copyright"
  # Debian's compile flags: those debian/rules adds to CFLAGS, then configure's (its feature
  # flags, and its finding of isnan(), which MinGW has too; its other findings are of Unix
  # calls, which the Windows VFS does not use).
  {
    echo "-O2"
    echo "-fno-strict-aliasing"
    grep -o -- '-DSQLITE_[A-Za-z0-9_]*\(=[^ \\]*\)\?' "$tree/debian/rules"
    sed -n 's/^OPT_FEATURE_FLAGS *= *//p' "$tree/Makefile" | tr ' ' '\n'
    sed -n 's/^TCC += *\(-DSQLITE_THREADSAFE=[0-9]\).*/\1/p' "$tree/Makefile"
    sed -n 's/^#define \(HAVE_ISNAN\) \(.*\)/-D\1=\2/p' "$tree/sqlite_cfg.h"
  } | grep -v '^$' | awk '!seen[$0]++' >"$stage/compile_flags.txt"
  mv "$stage" "$sqlite_dir"
  rm -rf "$work"
fi

# --- GoogleTest and GoogleMock for Windows, from Debian's sources of the host's version ---
gtest_version=$(dpkg-query -W -f='${Version}' libgtest-dev)
gtest_prefix=$out/googletest/install
if [ "$(cat "$out/googletest/version" 2>/dev/null)" != "$gtest_version" ]; then
  rm -rf "$out/googletest"
  cmake -S /usr/src/googletest -B "$out/googletest/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$gtest_prefix" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON >/dev/null
  cmake --build "$out/googletest/build" -j"$jobs" >/dev/null
  cmake --install "$out/googletest/build" >/dev/null
  echo "$gtest_version" >"$out/googletest/version"
  rm -rf "$out/googletest/build"
fi

# --- wine, for the tests that the build runs (their discovery) and scripts/test-windows.sh ---
. "$root/scripts/windows-wine-env.sh"

# --- quorvane.exe and the unit tests ---
build=$out/build
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DQUORVANE_SQLITE_DIR="$sqlite_dir" -DGTest_DIR="$gtest_prefix/lib/cmake/GTest" \
  -DQUORVANE_WINEPREFIX="$WINEPREFIX" -DQUORVANE_GUI=ON -DQUORVANE_BENCH=OFF "$@" >/dev/null
cmake --build "$build" -j"$jobs"

# --- the archive ---
version=$(sed -n 's/.*INTERNAL_BUILD_VERSION = "\([^"]*\)".*/\1/p' report/version.h)
[ -n "$version" ] || { echo "build-windows: no INTERNAL_BUILD_VERSION in report/version.h" >&2; exit 1; }
name="quorvane-$version-windows-x86_64"
stage=$out/stage/$name
rm -rf "$out/stage"
mkdir -p "$stage/licenses"
x86_64-w64-mingw32-strip -o "$stage/quorvane.exe" "$build/app/quorvane.exe"
cp README.md "$stage/README.md"

# Only system DLLs may be imported: the runtime libraries are linked in.
dlls=$(x86_64-w64-mingw32-objdump -p "$stage/quorvane.exe" | sed -n 's/^\tDLL Name: //p' | sort -u)
echo "build-windows: quorvane.exe imports:" $dlls
for dll in $dlls; do
  case "${dll,,}" in
    kernel32.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-*.dll | advapi32.dll | user32.dll | \
      shell32.dll | ole32.dll | comctl32.dll | gdi32.dll | ws2_32.dll | bcrypt.dll | ntdll.dll) ;;
    *) echo "build-windows: quorvane.exe needs $dll, which Windows does not have" >&2; exit 1 ;;
  esac
done

# SQLite's notice, as its sources carry it, then Debian's copyright file of the package.
{
  echo "SQLite is in the public domain. Its sources begin with this notice:"
  echo
  sed -n '2,/^\*\*\*\*/{/^\*\*\*\*/d;s/^\*\* \{0,1\}/    /;p}' "$sqlite_dir/sqlite3.h"
  echo "Debian's copyright file of the sqlite3 source package:"
  echo
  cat "$sqlite_dir/copyright"
} >"$stage/licenses/sqlite3"
for pkg in libfmt-dev gcc-mingw-w64-x86-64-posix-runtime g++-mingw-w64-x86-64-posix \
    mingw-w64-x86-64-dev libabsl-dev; do
  cp "/usr/share/doc/$pkg/copyright" "$stage/licenses/$pkg"
done
pkg_version() { dpkg-query -W -f='${Version}' "$1"; }
cat >"$stage/LICENSES" <<EOF
Quorvane $version for Windows: third-party software linked into quorvane.exe

quorvane.exe is one static executable. The parts of other projects built into it, each from
a Debian 12 package (source at https://sources.debian.org/), and their licences:

SQLite $sqlite_version (sqlite3 source package)
  Public domain (the notice of its sources). licenses/sqlite3
fmt $(pkg_version libfmt-dev) (libfmt-dev, header-only)
  MIT licence. licenses/libfmt-dev
libgcc and libstdc++ of GCC $(pkg_version g++-mingw-w64-x86-64-posix) (gcc-mingw-w64)
  GPL-3+ with the GCC Runtime Library Exception, which allows them in programs under any
  licence. licenses/gcc-mingw-w64-x86-64-posix-runtime, licenses/g++-mingw-w64-x86-64-posix
MinGW-w64 runtime and winpthreads $(pkg_version mingw-w64-x86-64-dev) (mingw-w64-x86-64-dev)
  ZPL-2.1 (runtime), MIT (winpthreads), public domain and others file by file.
  licenses/mingw-w64-x86-64-dev
Abseil $(pkg_version libabsl-dev) (libabsl-dev, thread-safety annotation macros only)
  Apache-2.0. licenses/libabsl-dev
EOF

(cd "$stage" && find . -type f ! -name SHA256SUMS -printf '%P\n' | LC_ALL=C sort |
  xargs -d '\n' sha256sum >SHA256SUMS)
zip_file=$root/$name.zip
rm -f "$zip_file.part"
(cd "$out/stage" && find "$name" -print | LC_ALL=C sort | zip -X -q -9 "$zip_file.part" -@)
mv "$zip_file.part" "$zip_file"
echo "build-windows: $zip_file ($(du -h "$zip_file" | cut -f1))"
