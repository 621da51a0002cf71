#!/usr/bin/env bash
# `cmake --install` of a build tree, checked as a user's machine would see
# it: once staged into a DESTDIR under the default prefix, once straight into
# a prefix whose path has a blank. The installed tools must find their own
# vec0.so without the build tree, the menu entry must be valid and start the
# installed program, and its icon must be in the hicolor theme.
# Usage: check.sh <build dir>
set -euo pipefail
build=$(cd "$1" && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/qvx-install.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail() { echo "install check: $*" >&2; exit 1; }
# A build of the test program alone (the sanitizer run) has nothing to install.
for p in quorvance qvx-index qvx-search qvx-graph; do
  [ -x "$build/$p" ] || { echo "install check: $build/$p not built; skipped"; exit 77; }
done

prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
[ -n "$prefix" ] || fail "no CMAKE_INSTALL_PREFIX in $build/CMakeCache.txt"
DESTDIR="$tmp/stage" cmake --install "$build" >"$tmp/install.log" || { cat "$tmp/install.log" >&2; fail "staged install failed"; }
cmake --install "$build" --prefix "$tmp/my apps" >>"$tmp/install.log" || { cat "$tmp/install.log" >&2; fail "install into a prefix failed"; }

# The tree under a prefix; $2 is the path the menu entry must start.
check_tree() {
  local root=$1 exec_line=$2
  for p in quorvance qvx-index qvx-search qvx-graph; do
    [ -x "$root/bin/$p" ] || fail "$root/bin/$p missing"
  done
  # Private binaries stay off PATH.
  for p in vec0.so typst; do
    [ -f "$root/lib/quorvance/$p" ] || fail "$root/lib/quorvance/$p missing"
    [ ! -e "$root/bin/$p" ] || fail "$p installed on PATH"
  done
  [ -x "$root/lib/quorvance/typst" ] || fail "typst not executable"
  local fonts
  fonts=$(find "$root/share/quorvance/fonts" -name '*.ttf' | wc -l)
  [ "$fonts" -eq "$(find "$build/fonts" -name '*.ttf' | wc -l)" ] && [ "$fonts" -gt 0 ] || fail "fonts: $fonts installed"
  local entry=$root/share/applications/quorvance.desktop
  [ -f "$entry" ] || fail "no menu entry"
  desktop-file-validate "$entry" || fail "menu entry not valid"
  grep -qxF "Exec=$exec_line" "$entry" || fail "menu entry starts $(grep '^Exec=' "$entry"), not $exec_line"
  local icon
  icon=$(sed -n 's/^Icon=//p' "$entry")
  [ -f "$root/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no scalable icon $icon"
  for size in 48 128 256; do
    [ -f "$root/share/icons/hicolor/${size}x$size/apps/$icon.png" ] || fail "no ${size}px icon $icon"
  done
}
check_tree "$tmp/stage$prefix" "$prefix/bin/quorvance"
check_tree "$tmp/my apps" "\"$tmp/my apps/bin/quorvance\""

# The installed tools on a small project, in a clean environment: nothing
# points them at the build tree.
home=$tmp/home
proj=$home/proj
mkdir -p "$proj"
printf -- '---\ntitle: Notes\n---\n# Notes\n\nThe quarterly zebra census.\n' >"$proj/notes.md"
run() { env -i HOME="$home" PATH=/usr/bin:/bin LANG=C.UTF-8 "$@"; }
for root in "$tmp/stage$prefix" "$tmp/my apps"; do
  rm -rf "$home/.config"
  run "$root/bin/qvx-index" --project "$proj" >"$tmp/out" 2>"$tmp/err" || { cat "$tmp/err" >&2; fail "qvx-index failed"; }
  ! grep -q 'vec0' "$tmp/err" || { cat "$tmp/err" >&2; fail "installed qvx-index did not load its vec0.so"; }
  run "$root/bin/qvx-search" --project "$proj" zebra >"$tmp/out" 2>"$tmp/err" || { cat "$tmp/err" >&2; fail "qvx-search failed"; }
  grep -q 'notes.md' "$tmp/out" || { cat "$tmp/out" "$tmp/err" >&2; fail "qvx-search did not find the note"; }
  ! grep -q 'vec0' "$tmp/err" || { cat "$tmp/err" >&2; fail "installed qvx-search did not load its vec0.so"; }
  run "$root/bin/qvx-graph" --project "$proj" notes.md >"$tmp/out" 2>"$tmp/err" || { cat "$tmp/err" >&2; fail "qvx-graph failed"; }
  run "$root/lib/quorvance/typst" --version >"$tmp/out" || fail "installed typst does not run"
done
# The installed desktop program, started the way the menu starts it (its
# entry, through GIO), when a display can be made: it starts and takes its
# resources from share/quorvance. Everything runs in one process group,
# killed at the end.
if command -v xvfb-run >/dev/null && command -v dbus-run-session >/dev/null && command -v gio >/dev/null; then
  root="$tmp/my apps"
  rm -rf "$home/.config"
  mkdir -p "$home/run" && chmod 700 "$home/run"
  setsid env -i HOME="$home" PATH=/usr/bin:/bin LANG=C.UTF-8 NO_AT_BRIDGE=1 XDG_RUNTIME_DIR="$home/run" \
    dbus-run-session -- xvfb-run -a sh -c 'gio launch "$1" && exec sleep 300' sh \
    "$root/share/applications/quorvance.desktop" </dev/null >"$tmp/app.out" 2>"$tmp/app.err" &
  app=$!
  # The program GIO started may have left the group: it is also ended by
  # its path, which only this run's programs have.
  stop_app() {
    kill -KILL -- -"$app" 2>/dev/null || true
    wait "$app" 2>/dev/null || true
    for p in /proc/[0-9]*; do
      [ "$(readlink "$p/exe" 2>/dev/null)" = "$root/bin/quorvance" ] && kill -KILL "${p#/proc/}" 2>/dev/null
    done
    return 0
  }
  trap 'stop_app; rm -rf "$tmp"' EXIT
  for _ in $(seq 1 1500); do
    grep -q 'Local-first start' "$tmp/app.err" && break
    kill -0 "$app" 2>/dev/null || break
    sleep 0.1
  done
  stop_app
  grep -q 'Local-first start' "$tmp/app.err" || { cat "$tmp/app.err" >&2; fail "the installed program did not start"; }
  grep -qF -e "model dir absent ($root/share/quorvance/models/" -e "QVX_MODEL_DIR = $root/share/quorvance/models/" \
    "$tmp/app.err" ||
    { cat "$tmp/app.err" >&2; fail "the installed program did not look in share/quorvance"; }
  ! grep -q 'vec0' "$tmp/app.err" || { cat "$tmp/app.err" >&2; fail "the installed program did not load its vec0.so"; }
fi
echo "install check: ok"
