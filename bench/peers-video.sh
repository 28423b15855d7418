#!/usr/bin/env bash
# The video thumbnail in-process (bench/video_thumbnail_bench) beside ffmpegthumbnailer as a
# whole process, on the same 1080p H.264 file (key frame every 2 s), at 10 s and 11 s.
# Prints medians of wall time and the peak memory of each.
#
#   bench/peers-video.sh [build folder]      (default: build)
#
# ffmpegthumbnailer is not a project dependency; install it by hand to measure:
#   apt-get install ffmpegthumbnailer
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
bench="$build/bench/video_thumbnail_bench"
[ -x "$bench" ] || { echo "build $bench first (cmake --build $build --target video_thumbnail_bench)" >&2; exit 1; }
media="${VELMARIN_BENCH_MEDIA:-${TMPDIR:-/tmp}/velmarin-bench-media}"
video="$media/video-1080p.mp4"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
mkdir -p "$media"
export VELMARIN_BENCH_MEDIA="$media"
# The same command as the benchmark's.
[ -f "$video" ] || ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=1920x1080:r=25:d=20 -c:v libx264 \
  -pix_fmt yuv420p -preset veryfast -g 50 -keyint_min 50 -sc_threshold 0 "$video"

echo "== in-process, $video (median of 5 repetitions)"
"$bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true 2>/dev/null \
  | grep -E '^Benchmark|_median' || true

# whole_process RUNS command...: median wall time and largest peak resident size.
whole_process() {
  local runs=$1; shift
  local times=() peak=0 start end rss
  for _ in $(seq "$runs"); do
    start=$(date +%s%N)
    /usr/bin/time -o "$out/rss" -f '%M' "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    times+=($(( (end - start) / 1000 )))
    rss=$(tail -1 "$out/rss")
    [ "$rss" -gt "$peak" ] && peak=$rss
  done
  local middle
  middle=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p")
  awk -v us="$middle" -v kib="$peak" 'BEGIN { printf "%8.1f ms  peak %6.1f MiB", us / 1000, kib / 1024 }'
}

echo
echo "== ffmpegthumbnailer, whole process (median of 9)"
if ! command -v ffmpegthumbnailer >/dev/null || [ ! -x /usr/bin/time ]; then
  echo "ffmpegthumbnailer or /usr/bin/time not installed"
  exit 0
fi
for at in 00:00:10 00:00:11; do
  printf '%-44s %s\n' "ffmpegthumbnailer -s 320 -t $at" \
    "$(whole_process 9 ffmpegthumbnailer -i "$video" -o "$out/thumb.jpg" -s 320 -t "$at")"
done
