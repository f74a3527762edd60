#!/usr/bin/env bash
# Runs the comparison benchmarks and prints their Markdown tables: the
# emulator core against libvterm, then vostra against tmux, GNU screen and
# dtach; last, Google Benchmark's table of kitty graphics commands beside
# full and near-empty image storage. Installs the programs compared against
# (bench/setup.sh) and builds in Release under build/bench.
#
#   bench/run.sh            the full run (about 45 minutes; the relay to 16
#                           clients of GNU screen alone takes five)
#   bench/run.sh --quick    small sizes, to check that everything works
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${VOSTRA_BENCH_BUILD:-$root/build/bench}
quick=0
[ "${1:-}" = "--quick" ] && quick=1

"$root/bench/setup.sh" >&2
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVOSTRA_TESTS=OFF >/dev/null
cmake --build "$build" --target vostra bench_compare bench_workload_gen bench_graphics -j"$(nproc)" >/dev/null

version() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || echo "?"; }
cpu=$(lscpu | sed -n 's/^Model name: *//p' | head -1)
echo "Machine: $cpu, $(nproc) cores, $(free -g | awk '/^Mem:/ {print $2}') GiB," \
  "$(uname -sr), $(g++ --version | head -1); libvterm $(version libvterm-dev)," \
  "tmux $(version tmux), screen $(version screen), dtach $(version dtach);" \
  "vostra at $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?'); $(date -u '+%Y-%m-%d %H:%M UTC'), load average $(cut -d' ' -f1 /proc/loadavg) at the start."
echo

if [ $quick -eq 1 ]; then
  "$build/bench/compare/bench_compare" --size 1 --rounds 3 --min-round-ms 10 --geometries 80x24,1000x300
  echo
  "$build/bench/compare/bench_compare" --size 1 --rounds 3 --min-round-ms 10 --geometries 80x24 \
    --scrollback 16 --workloads ascii_logs,scroll_flood
  echo
  python3 "$root/bench/keepers/keepers.py" --vostra "$build/keeper/vostra" \
    --generator "$build/bench/workload/bench_workload_gen" --compare "$build/bench/compare/bench_compare" \
    --size 10 --sessions 5 --attach-rounds 3 --relay-rounds 1
  echo
  "$build/bench/graphics/bench_graphics"
else
  "$build/bench/compare/bench_compare" --size 8 --rounds 9
  echo
  "$build/bench/compare/bench_compare" --size 64 --rounds 9 --geometries 80x24,300x100,1000x300 --scrollback 16,256
  echo
  # The cost per byte as the scrollback grows; 4 GiB is more than a round fills.
  "$build/bench/compare/bench_compare" --size 64 --rounds 9 --geometries 80x24 --workloads ascii_logs,scroll_flood \
    --scrollback 1,16,256,4096
  echo
  python3 "$root/bench/keepers/keepers.py" --vostra "$build/keeper/vostra" \
    --generator "$build/bench/workload/bench_workload_gen" --compare "$build/bench/compare/bench_compare"
  echo
  # Kitty graphics commands beside a storage at its caps and beside a near-empty one.
  "$build/bench/graphics/bench_graphics" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
fi
