#!/usr/bin/env bash
# Runs the compress benchmark (ours, GdkPixbuf and the TurboJPEG floor in one process) and,
# on the same shared inputs, vipsthumbnail as a whole process. Prints the median wall time
# of each and its peak memory.
#
#   bench/peers-images.sh [build folder]      (default: build)
#
# Inputs: $VELMARIN_BENCH_DATA (default ${TMPDIR:-/tmp}/velmarin-bench-data), made by the
# shared make-data.sh where missing. vipsthumbnail is no project dependency; install it by
# hand to measure it: apt-get install libvips-tools
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
bench="$build/bench/media_compress_bench"
[ -x "$bench" ] || { echo "build $bench first (cmake --build $build --target media_compress_bench)" >&2; exit 1; }
data="${VELMARIN_BENCH_DATA:-${TMPDIR:-/tmp}/velmarin-bench-data}"
export VELMARIN_BENCH_DATA="$data"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

echo "== in-process"
"$bench"

# median_ms RUNS command...: median wall time in ms and the largest peak RSS in MiB.
median_ms() {
  local runs=$1; shift
  local times=() peak=0
  for _ in $(seq "$runs"); do
    local start end rss
    start=$(date +%s%N)
    if [ -x /usr/bin/time ]; then
      /usr/bin/time -o "$out/rss" -f '%M' "$@" >/dev/null 2>&1 || true
      rss=$(tail -1 "$out/rss")
    else
      "$@" >/dev/null 2>&1; rss=0
    fi
    end=$(date +%s%N)
    times+=($(( (end - start) / 1000 )))
    [ "${rss:-0}" -gt "$peak" ] && peak=$rss
  done
  local middle
  middle=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p")
  awk -v us="$middle" -v kib="$peak" 'BEGIN { printf "%8.1f ms  peak %6.1f MiB", us / 1000, kib / 1024 }'
}

peer() {
  local name=$1; shift
  if ! command -v "$1" >/dev/null; then
    printf '%-52s not installed\n' "$name"
    return
  fi
  printf '%-52s %s\n' "$name" "$(median_ms 7 "$@")"
}

echo
echo "== peers, whole processes (median of 7)"
peer "vipsthumbnail photo JPEG to fit 1000x1000, Q 75" \
  vipsthumbnail "$data/photo_4000x3000.jpg" --size 1000x1000 -o "$out/v1.jpg[Q=75]"
peer "vipsthumbnail alpha PNG to fit 1000x1000, Q 75" \
  vipsthumbnail "$data/alpha_4000x3000.png" --size 1000x1000 -o "$out/v2.jpg[Q=75]"
