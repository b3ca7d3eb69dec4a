#!/usr/bin/env bash
# Makes the portable folder quorvane-<version>-linux-<arch>.tar.gz for offline workstations:
# the executable, every shared library it and its Qt plugins load (found with ldd, so the set
# follows the build), the Qt plugins with a qt.conf, README, LICENSES and SHA256SUMS.
#   scripts/bundle.sh [--from-build] [output folder]      (default: the top of the repository)
# It builds in build-bundle/; --from-build packs build/app/quorvane from scripts/build.sh
# instead, which saves a second compile where build/ is already up to date (scripts/test.sh).
#
# Left out: the C library itself (files of Debian's libc6 package), which every Linux system
# has and which must match the system's dynamic loader. The GL dispatch libraries of libglvnd
# (libEGL, libGLX, libOpenGL, libGLdispatch) are bundled because Qt Gui links them, so nothing
# starts without them; they hold no driver and hand GL calls to the vendor library of the
# system they run on. The vendor libraries (Mesa, NVIDIA) are driver-side and stay out: the
# window is plain Widgets, so it opens without any (tested in a minbase root with none).
# The X client libraries (libxcb*, libX11, libxkbcommon) are bundled: they are the client side
# of the display protocol and are often missing where no other X program is installed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
from_build=0
if [ "${1:-}" = "--from-build" ]; then
  from_build=1
  shift
fi
out_dir=$(realpath -m "${1:-$root}")

version=$(sed -n 's/.*INTERNAL_BUILD_VERSION = "\([^"]*\)".*/\1/p' report/version.h)
[ -n "$version" ] || { echo "bundle: no INTERNAL_BUILD_VERSION in report/version.h" >&2; exit 1; }
name="quorvane-$version-linux-$(uname -m)"

scripts/setup.sh patchelf binutils libc-bin dpkg tar gzip coreutils

if [ "$from_build" -eq 1 ]; then
  scripts/build.sh
  exe=build/app/quorvane
  # build/ keeps whatever options it was configured with: only a plain build with the window goes out.
  grep -qx 'QUORVANE_SANITIZE:STRING=' build/CMakeCache.txt &&
    grep -qx 'QUORVANE_GUI:BOOL=ON' build/CMakeCache.txt ||
    { echo "bundle: build/ is not a plain build with the window; run without --from-build" >&2; exit 1; }
else
  cmake -S . -B build-bundle -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUORVANE_TESTS=OFF -DQUORVANE_BENCH=OFF -DQUORVANE_GUI=ON -DQUORVANE_SANITIZE= >/dev/null
  cmake --build build-bundle -j"$(nproc)" --target quorvane
  exe=build-bundle/app/quorvane
fi

stage_parent="$root/build-bundle/stage"
stage="$stage_parent/$name"
rm -rf "$stage_parent"
mkdir -p "$stage/lib" "$stage/plugins" "$stage/licenses"

cp "$exe" "$stage/quorvane"
strip --strip-debug "$stage/quorvane"

qt_plugins=$(qmake6 -query QT_INSTALL_PLUGINS 2>/dev/null || true)
[ -d "$qt_plugins/platforms" ] || { echo "bundle: Qt plugin folder not found" >&2; exit 1; }
# The X11 platform, its GL integrations (the xcb plugin loads one at start), and the input
# contexts (compose keys, IBus) so accented file names can be typed in the window.
plugins=(platforms/libqxcb.so)
for dir in xcbglintegrations platforminputcontexts; do
  for f in "$qt_plugins/$dir"/*.so; do
    [ -e "$f" ] && plugins+=("$dir/$(basename "$f")")
  done
done
for p in "${plugins[@]}"; do
  mkdir -p "$stage/plugins/$(dirname "$p")"
  cp -L "$qt_plugins/$p" "$stage/plugins/$p"
done

# The Debian package that owns a library file (merged /usr: dpkg may know it by either path).
owner_of() {
  local f=$1 real cand
  real=$(readlink -f "$f")
  for cand in "$f" "$real" "/usr${real#/usr}" "${real#/usr}" "/usr$f" "${f#/usr}"; do
    [ -n "$cand" ] || continue
    if dpkg -S "$cand" >/dev/null 2>&1; then
      dpkg -S "$cand" 2>/dev/null | head -n 1 | cut -d: -f1
      return
    fi
  done
}

# ldd lists the whole closure of each object (dependencies of dependencies too).
declare -A lib_path=()
for obj in "$stage/quorvane" "${plugins[@]/#/$stage/plugins/}"; do
  if ldd "$obj" | grep -q "not found"; then
    echo "bundle: unresolved libraries on this system for $obj:" >&2
    ldd "$obj" | grep "not found" >&2
    exit 1
  fi
  while read -r soname path; do
    lib_path[$soname]=$path
  done < <(ldd "$obj" | awk '$2 == "=>" && $3 ~ /^\// { print $1, $3 }')
done

declare -A lib_pkg=()
for soname in "${!lib_path[@]}"; do
  pkg=$(owner_of "${lib_path[$soname]}")
  [ "$pkg" = "libc6" ] && continue
  lib_pkg[$soname]=${pkg:-}
  cp -L "${lib_path[$soname]}" "$stage/lib/$soname"
  chmod 0644 "$stage/lib/$soname"
done

# Each object finds its neighbours through its own runpath: RUNPATH is not inherited.
patchelf --set-rpath '$ORIGIN/lib' "$stage/quorvane"
for f in "$stage"/lib/*; do patchelf --set-rpath '$ORIGIN' "$f"; done
for p in "${plugins[@]}"; do patchelf --set-rpath '$ORIGIN/../../lib' "$stage/plugins/$p"; done

cat >"$stage/qt.conf" <<'EOF'
[Paths]
Prefix = .
Plugins = plugins
EOF
cp README.md "$stage/README.md"

# The licence of a library, from its package's copyright file. Machine-readable files give the
# licence of the stanza for the library's own folder, else of "Files: *"; older free-form files
# are recognised by their wording. The whole file is copied to licenses/ for the exact terms.
licence_of() {
  local pkg=$1 soname=$2 file="/usr/share/doc/$1/copyright" stem
  [ -f "$file" ] || { echo "unknown (no copyright file)"; return; }
  stem=${soname%%.so*}
  if head -n 1 "$file" | grep -q '^Format:'; then
    awk -v stem="$stem" '
      function flush() {
        if (lic != "") {
          if (own == "" && files ~ ("(^| )" stem "/")) own = lic
          if (star == "" && files ~ /(^| )\*( |$)/) star = lic
          if (first == "") first = lic
        }
        files = ""; lic = ""; infiles = 0
      }
      /^[ \t]*$/ { flush(); next }
      /^Files:/ { sub(/^Files:[ \t]*/, ""); files = $0; infiles = 1; next }
      /^[ \t]/ && infiles { files = files " " $0; gsub(/[ \t]+/, " ", files); next }
      /^License:/ { infiles = 0; if (files != "") { sub(/^License:[ \t]*/, ""); lic = $0 }; next }
      /^[^ \t]/ { infiles = 0 }
      END {
        flush()
        if (own != "") print own; else if (star != "") print star; else if (first != "") print first
        else print "see licenses/"
      }' "$file"
  elif grep -qi 'runtime library exception' "$file"; then
    echo "GPL-3+ with GCC Runtime Library Exception"
  elif grep -qi 'Lesser General Public License' "$file"; then
    echo "LGPL-2.1+"
  elif grep -q 'Permission is hereby granted, free of charge' "$file" ||
       grep -q 'Permission to use, copy, modify' "$file"; then
    echo "MIT/X11"
  else
    echo "see licenses/"
  fi
}

{
  echo "Quorvane $version: third-party software in this folder"
  echo
  echo "Every library below is the shared library of a Debian 12 package, unchanged except for"
  echo "its runpath. Qt is LGPL-3 and bundled as shared libraries: replace any file in lib/"
  echo "with a compatible build to use your own. The full copyright file of each package is in"
  echo "licenses/<package>; the source of each package is at https://sources.debian.org/."
  echo
  printf '%-62s %-22s %-24s %s\n' "file" "package" "version" "licence"
  entries=()
  for soname in "${!lib_pkg[@]}"; do entries+=("lib/$soname"); done
  for p in "${plugins[@]}"; do entries+=("plugins/$p"); done
  for entry in $(printf '%s\n' "${entries[@]}" | sort); do
    base=$(basename "$entry")
    if [ "${entry%%/*}" = lib ]; then
      pkg=${lib_pkg[$base]}
    else
      pkg=$(owner_of "$qt_plugins/${entry#plugins/}")
    fi
    if [ -z "$pkg" ]; then
      printf '%-62s %-22s %-24s %s\n' "$entry" "-" "-" "unknown (not from a Debian package)"
      continue
    fi
    ver=$(dpkg-query -W -f='${Version}' "$pkg" 2>/dev/null | head -n 1)
    printf '%-62s %-22s %-24s %s\n' "$entry" "$pkg" "$ver" "$(licence_of "$pkg" "$base")"
    [ -f "/usr/share/doc/$pkg/copyright" ] && cp "/usr/share/doc/$pkg/copyright" "$stage/licenses/$pkg"
  done
} >"$stage/LICENSES"

# The oldest glibc that runs the folder: the newest GLIBC_ symbol version any file asks for.
glibc_min=$(find "$stage" -type f \( -name quorvane -o -name '*.so*' \) -print0 |
  xargs -0 objdump -T 2>/dev/null | grep -o 'GLIBC_[0-9][0-9.]*' | sed 's/GLIBC_//' |
  sort -u -V | tail -n 1)

# Every dependency must now come from the folder or from the C library.
bad=0
for f in "$stage/quorvane" "$stage"/lib/* "${plugins[@]/#/$stage/plugins/}"; do
  while read -r soname path; do
    case "$path" in
      "$stage"/*) ;;
      *) if [ "$(owner_of "$path")" != libc6 ]; then
           echo "bundle: $f loads $soname from $path" >&2
           bad=1
         fi ;;
    esac
  done < <(env -u LD_LIBRARY_PATH ldd "$f" | awk '$2 == "=>" { print $1, $3 }')
done
[ "$bad" -eq 0 ] || exit 1

(cd "$stage" && find . -type f ! -name SHA256SUMS -printf '%P\n' | LC_ALL=C sort |
  xargs -d '\n' sha256sum >SHA256SUMS)

mkdir -p "$out_dir"
tarball="$out_dir/$name.tar.gz"
tar -C "$stage_parent" --sort=name --owner=0 --group=0 --numeric-owner -czf "$tarball.part" "$name"
mv "$tarball.part" "$tarball"

echo "bundle: $tarball"
echo "bundle: $(ls "$stage/lib" | wc -l) libraries, ${#plugins[@]} plugins," \
  "$(du -sh "$stage" | cut -f1) unpacked, $(du -h "$tarball" | cut -f1) packed"
echo "bundle: needs glibc $glibc_min or newer"
