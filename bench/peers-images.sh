#!/usr/bin/env bash
# Runs the RNMacImageThumb benchmarks and, in the same run and on the same files, the peer
# tools as whole processes: vipsthumbnail (libvips-tools) for the images and
# ffmpegthumbnailer for the video. Prints the median wall time of each and its peak memory.
#
#   bench/peers-images.sh [build folder]      (default: build)
#
# The peers are not project dependencies; install them by hand to measure:
#   apt-get install libvips-tools ffmpegthumbnailer
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
bench="$build/bench/media_compress_bench"
[ -x "$bench" ] || { echo "build $bench first (cmake --build $build --target media_compress_bench)" >&2; exit 1; }
media="${VELMARIN_BENCH_MEDIA:-${TMPDIR:-/tmp}/velmarin-bench-media}"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
mkdir -p "$media"
export VELMARIN_BENCH_MEDIA="$media"

echo "== in-process (median of 5 repetitions; the benchmark also makes the media in $media)"
"$bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  2>/dev/null | grep -E '^Benchmark|_median' || true

echo
echo "== the same compress calls with glibc's trim and mmap thresholds raised (buffers stay with the process)"
MALLOC_TRIM_THRESHOLD_=268435456 MALLOC_MMAP_THRESHOLD_=268435456 "$bench" --benchmark_filter=Compress \
  --benchmark_repetitions=5 --benchmark_report_aggregates_only=true 2>/dev/null | grep -E '_median' || true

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
  local sorted
  sorted=$(printf '%s\n' "${times[@]}" | sort -n)
  local middle
  middle=$(echo "$sorted" | sed -n "$(( (runs + 1) / 2 ))p")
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
  vipsthumbnail "$media/photo-4000x3000.jpg" --size 1000x1000 -o "$out/v1.jpg[Q=75]"
peer "vipsthumbnail alpha PNG to fit 1000x1000, Q 75" \
  vipsthumbnail "$media/alpha-4000x3000.png" --size 1000x1000 -o "$out/v2.jpg[Q=75]"
peer "ffmpegthumbnailer 1080p at 00:00:10, 320" \
  ffmpegthumbnailer -i "$media/video-1080p.mp4" -o "$out/f1.jpg" -s 320 -t 00:00:10
peer "ffmpegthumbnailer 1080p at 00:00:11, 320" \
  ffmpegthumbnailer -i "$media/video-1080p.mp4" -o "$out/f2.jpg" -s 320 -t 00:00:11
