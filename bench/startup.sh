#!/usr/bin/env bash
# Start-up time: from process start to the script's first line (the script prints
# Date.now() first thing; the launcher notes its own time just before exec), and the whole
# run of a script that quits at once. Headless, and under Xvfb where xvfb-run exists.
# Usage: bench/startup.sh [build-dir] [runs]
set -euo pipefail
build="${1:-build}"
runs="${2:-15}"
# A bundle of its own: a copy of the executable beside a Resources folder.
bundle=$(mktemp -d)
trap 'rm -rf "$bundle"' EXIT
mkdir -p "$bundle/Resources"
cp "$(cd "$build" && pwd)/Velmarin/velmarin" "$bundle/velmarin"
exe="$bundle/velmarin"
printf '[Application]\nName=Velmarin\nDelegateClass=AppDelegate\nURLSchemes=velmarin\n' > "$bundle/Resources/Info.ini"
echo "console.log('first-line', Date.now()); Host.registerApplication('Velmarin', () => setTimeout(() => Host.quit(0), 0));" \
  > "$bundle/Resources/main.jsbundle"

measure() {
  local label="$1"; shift
  local firsts=() totals=()
  for _ in $(seq "$runs"); do
    local start end line
    start=$(date +%s%3N)
    line=$("$@" "$exe" 2>&1 | grep first-line)
    end=$(date +%s%3N)
    firsts+=($(( ${line##* } - start )))
    totals+=($(( end - start )))
  done
  median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
  echo "$label: first script line $(median "${firsts[@]}") ms, whole run to quit $(median "${totals[@]}") ms (median of $runs)"
}

measure "headless" env -u DISPLAY -u WAYLAND_DISPLAY
if command -v xvfb-run >/dev/null; then
  export -f measure
  # A session bus of its own, so that no running instance takes the launches.
  xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- bash -c "$(declare -f measure); bundle='$bundle' exe='$exe' runs='$runs'; measure 'GTK under Xvfb' env"
fi
