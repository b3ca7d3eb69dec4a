#!/usr/bin/env bash
# End-to-end test of the portable folder (scripts/bundle.sh): makes the bundle, unpacks it as
# an unprivileged user inside a minimal Debian 12 root (debootstrap minbase: no Qt, SQLite or
# fmt), and there
#   - checks SHA256SUMS, and that ldd resolves every bundled file inside the folder or to the
#     C library alone;
#   - converts a generated minimal release and a delta to text and JSON, byte-identical to the
#     same conversions by the normally built build/app/quorvane, with the run log beside the
#     bundled executable;
#   - starts the window under Xvfb and waits for a window titled "Quorvane".
#   tests/bundle/bundle_test.sh [tarball]   (default: a bundle made now by scripts/bundle.sh)
# Needs root and the Debian archive; without either it prints a SKIP line and exits 0.
# The root is kept in build/bundle-root and reused while complete.
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$(pwd)

skip() { echo "SKIP bundle_test: $*"; exit 0; }

[ "$(id -u)" -eq 0 ] || skip "needs root (debootstrap, chroot, mount)"

needed=(debootstrap wget xvfb xdotool util-linux coreutils tar gzip)
scripts/setup.sh "${needed[@]}" || skip "cannot install ${needed[*]} (no Debian archive reachable)"

# The Debian mirror apt uses for bookworm (one-line or deb822 sources).
debian_mirror() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    awk '$1 == "deb" { i = 2; if ($2 ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
                       if ($(i + 1) == "bookworm") { print $i; exit } }' "$f"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk 'function flush() { if (types ~ /(^| )deb( |$)/ && suites ~ /(^| )bookworm( |$)/ && uris != "") {
                              split(uris, u, " "); print u[1]; found = 1; exit } types = suites = uris = "" }
         /^#/ { next }
         /^[ \t]*$/ { flush(); next }
         /^Types:/ { sub(/^Types:[ \t]*/, ""); types = $0 }
         /^Suites:/ { sub(/^Suites:[ \t]*/, ""); suites = $0 }
         /^URIs:/ { sub(/^URIs:[ \t]*/, ""); uris = $0 }
         END { if (!found) flush() }' "$f"
  done
}

broot="$repo/build/bundle-root"
marker="$broot/.quorvane-root-complete"
work=$(mktemp -d /tmp/quorvane-bundle-test.XXXXXX)
ws="$broot/srv/quorvane-test"
xvfb_pid=""
gui_pid=""

# True while anything is mounted at or below path $1.
mounted_below() {
  awk -v p="$1" '$5 == p || index($5, p "/") == 1 { found = 1 } END { exit !found }' /proc/self/mountinfo
}

cleanup() {
  set +e
  [ -n "$gui_pid" ] && kill "$gui_pid" 2>/dev/null && wait "$gui_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  for m in "$broot/tmp/.X11-unix" "$broot/proc"; do
    if mountpoint -q "$m" 2>/dev/null; then umount "$m" || umount -l "$m"; fi
  done
  if ! mounted_below "$broot" && [ -d "$ws" ]; then rm -rf --one-file-system "$ws"; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The bundle packs the normal build's executable, so the comparison below isolates what the
# folder changes: the libraries and plugins it is run with. The generator comes from there too.
if [ -n "${1:-}" ]; then
  tarball=$(realpath "$1")
  [ -x build/app/quorvane ] && [ -x build/bench/quorvane_genrelease ] || scripts/build.sh
else
  echo "== making the bundle"
  scripts/bundle.sh --from-build "$work"
  tarball=$(ls "$work"/quorvane-*-linux-*.tar.gz)
fi
folder=$(basename "$tarball" .tar.gz)

if [ ! -f "$marker" ] || [ -d "$broot/debootstrap" ]; then
  mirror=$(debian_mirror | head -n 1)
  [ -n "$mirror" ] || skip "no Debian bookworm mirror in /etc/apt/sources.list*"
  wget -q --spider --timeout=20 "${mirror%/}/dists/bookworm/Release" ||
    skip "the Debian archive at $mirror cannot be reached"
  if mounted_below "$broot"; then
    echo "FAIL: something is still mounted below $broot" >&2
    exit 1
  fi
  rm -rf --one-file-system "$broot"
  echo "== debootstrap --variant=minbase bookworm from $mirror"
  mkdir -p "$(dirname "$broot")"
  debootstrap --variant=minbase bookworm "$broot" "$mirror" >"$work/debootstrap.log" 2>&1 || {
    tail -n 30 "$work/debootstrap.log"
    echo "FAIL: debootstrap" >&2
    exit 1
  }
  touch "$marker"
fi

failures=()
fail() { failures+=("$*"); echo "FAIL: $*"; }

# The root must really lack what the bundle brings, or the test proves nothing.
for p in libqt6core6 libqt6gui6 libsqlite3-0 libfmt9 libxcb1; do
  if chroot "$broot" dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    fail "the test root has $p installed"
  fi
done

# Unpacked by an unprivileged examiner account into a folder of its own.
mounted_below "$ws" && { echo "FAIL: something is mounted below $ws" >&2; exit 1; }
rm -rf --one-file-system "$ws"
mkdir -p "$ws/home" "$ws/data" "$ws/out"
cp "$tarball" "$ws/"
chown -R 65534:65534 "$ws"
as_examiner() {
  chroot --userspec=65534:65534 "$broot" env -i PATH=/usr/bin:/bin HOME=/srv/quorvane-test/home \
    "$@"
}
as_examiner tar -xzf "/srv/quorvane-test/$folder.tar.gz" -C /srv/quorvane-test
app="/srv/quorvane-test/$folder"
mount -t proc proc "$broot/proc"

echo "== checksums"
as_examiner sh -c "cd $app && sha256sum --quiet -c SHA256SUMS" || fail "SHA256SUMS does not match the folder"

echo "== ldd of every bundled file inside the root"
declare -A libc_file=()
checked=0
while read -r f; do
  out=$(chroot "$broot" ldd "$app/$f" 2>&1) || {
    case "$out" in *"statically linked"* | *"not a dynamic executable"*) continue ;; esac
    fail "ldd $f: $out"
    continue
  }
  checked=$((checked + 1))
  while read -r soname arrow path _; do
    [ "$arrow" = "=>" ] || continue
    case "$path" in
      "$app"/*) ;;
      not) fail "$f: $soname not found" ;;
      /*)
        if [ -z "${libc_file[$path]:-}" ]; then
          pkg=$(chroot "$broot" dpkg -S "$path" 2>/dev/null | cut -d: -f1 | head -n 1)
          [ -n "$pkg" ] || pkg=$(chroot "$broot" dpkg -S "/usr${path#/usr}" 2>/dev/null | cut -d: -f1 | head -n 1)
          libc_file[$path]=${pkg:-none}
        fi
        [ "${libc_file[$path]}" = libc6 ] || fail "$f: $soname resolves outside the folder to $path (${libc_file[$path]})"
        ;;
      *) fail "$f: $soname => $path" ;;
    esac
  done <<<"$out"
done < <(cd "$ws/$folder" && find . -type f \( -name quorvane -o -name '*.so*' \) -printf '%P\n' | sort)
[ "$checked" -ge 10 ] || fail "ldd checked only $checked files"
echo "$checked files checked"

echo "== conversions with the bundled executable, against build/app/quorvane"
build/bench/quorvane_genrelease --kind minimal --rows 30000 --seed 16 --out "$ws/data/minimal.db" >/dev/null
build/bench/quorvane_genrelease --kind delta --rows 30000 --seed 16 --out "$ws/data/delta.sql" >/dev/null
mkdir -p "$work/host-data" "$work/host-out"
cp "$ws/data/minimal.db" "$ws/data/delta.sql" "$work/host-data/"
chown -R 65534:65534 "$ws/data"
cases=(
  "minimal.db minimal_md5.txt md5 text"
  "minimal.db minimal_sha1.json sha1 json"
  "delta.sql delta_sha1.txt sha1 text"
  "delta.sql delta_md5.json md5 json"
)
for c in "${cases[@]}"; do
  read -r input output hash format <<<"$c"
  if ! as_examiner "$app/quorvane" "/srv/quorvane-test/data/$input" "/srv/quorvane-test/out/$output" \
      "$hash" "$format" >"$work/bundle-$output.log" 2>&1; then
    fail "bundled: $input -> $output exited with an error"
    tail -n 20 "$work/bundle-$output.log"
    continue
  fi
  build/app/quorvane "$work/host-data/$input" "$work/host-out/$output" "$hash" "$format" \
    >"$work/host-$output.log" 2>&1 || { fail "build/app/quorvane: $input -> $output failed"; continue; }
  if [ ! -s "$work/host-out/$output" ]; then
    fail "$output is empty"
  elif cmp "$ws/out/$output" "$work/host-out/$output"; then
    echo "$output: identical ($(wc -l <"$ws/out/$output") lines)"
  else
    fail "$output differs between the bundle and build/app/quorvane"
  fi
done
logs=("$ws/$folder"/Tallyhash_*.log)
if [ -f "${logs[0]}" ] && grep -q "Summary" "${logs[0]}"; then
  echo "run log beside the bundled executable: $(basename "${logs[0]}")"
else
  fail "no run log beside the bundled executable"
fi

echo "== the window from the bundle under Xvfb"
# Only the socket file in /tmp/.X11-unix (no abstract socket): the root reaches the display
# through the bind mount alone, as a separate machine would through its own socket.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -nolisten local >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 1 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
display=":$(head -n 1 "$work/display" 2>/dev/null)"
if [ "$display" = ":" ]; then
  fail "Xvfb did not start"
  cat "$work/xvfb.log"
else
  mkdir -p "$broot/tmp/.X11-unix"
  mount --bind /tmp/.X11-unix "$broot/tmp/.X11-unix"
  chroot --userspec=65534:65534 "$broot" env -i PATH=/usr/bin:/bin HOME=/srv/quorvane-test/home \
    DISPLAY="$display" "$app/quorvane" >"$work/gui.log" 2>&1 &
  gui_pid=$!
  found=""
  for _ in $(seq 1 60); do
    found=$(DISPLAY="$display" xdotool search --name '^Quorvane$' 2>/dev/null || true)
    [ -n "$found" ] && break
    kill -0 "$gui_pid" 2>/dev/null || break
    sleep 0.5
  done
  if [ -n "$found" ]; then
    echo "window \"Quorvane\" is up (X window $(echo "$found" | head -n 1))"
    kill -0 "$gui_pid" 2>/dev/null || fail "the window process ended right after opening"
  else
    fail "no window titled Quorvane appeared"
    cat "$work/gui.log"
  fi
  kill "$gui_pid" 2>/dev/null || true
  wait "$gui_pid" 2>/dev/null || true
  gui_pid=""
  umount "$broot/tmp/.X11-unix"
fi

if [ ${#failures[@]} -gt 0 ]; then
  echo "bundle_test: ${#failures[@]} check(s) failed:"
  printf '  %s\n' "${failures[@]}"
  exit 1
fi
echo "bundle_test: passed"
