#!/usr/bin/env bash
# Downloads a signed Host release from a TLS fixture on loopback through the real
# `stage host` of the update program's test build (check, streamed download with hashing,
# flush, signature check) and compares its time with `curl -s URL | sha256sum` on the same
# artifact in the same run, five times. Prints each run, then the median ratio with its
# range (target: median 1.1 or less) and the updater's peak memory (target: under 32 MiB).
# Usage: updater/bench/run_download_bench.sh [build-dir] [MiB] [runs]
set -euo pipefail
build=${1:-build}
mib=${2:-256}
runs=${3:-5}
bin="$build/bin"
work=$(mktemp -d /tmp/tw-update-bench-XXXXXX)
cleanup() {
  [ -n "${feed_pid:-}" ] && kill "$feed_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkfifo "$work/feed-in"
"$bin/updater_bench_feed" "$mib" < "$work/feed-in" > "$work/feed.json" &
feed_pid=$!
exec 4> "$work/feed-in"   # keeps the fixture serving until this script ends
for _ in $(seq 1 600); do [ -s "$work/feed.json" ] && break; sleep 0.1; done
info=$(head -n1 "$work/feed.json")
field() { python3 -c 'import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$info" "$1"; }

export TARNWICK_UPDATE_ORIGIN=$(field origin)
export TARNWICK_UPDATE_CONNECT_TO_FOR_TESTING=$(field connectTo)
export TARNWICK_CA_BUNDLE=$(field caFile)
export TARNWICK_UPDATE_KEY_FOR_TESTING=$(field updateKey)
export TARNWICK_CODE_SIGNING_TRUST_FOR_TESTING=$(field signingTrust)
export TARNWICK_TIMESTAMP_TRUST_FOR_TESTING=$(field timestampTrust)
url=$(field directUrl)

now() { date +%s.%N; }
: > "$work/runs"
for run in $(seq 1 "$runs"); do
  export TARNWICK_SYSTEM_ROOT="$work/system-$run"
  mkdir -p "$TARNWICK_SYSTEM_ROOT/C"
  t0=$(now)
  curl -s --cacert "$TARNWICK_CA_BUNDLE" "$url" | sha256sum > "$work/curl.sha"
  t1=$(now)
  /usr/bin/time -f "%M" -o "$work/rss" "$bin/tarnwick-update-testing" stage host > "$work/stage.json"
  t2=$(now)
  grep -q '"phase":"ready"' "$work/stage.json" || { echo "stage failed: $(cat "$work/stage.json")" >&2; exit 1; }
  echo "$t0 $t1 $t2 $(cat "$work/rss")" >> "$work/runs"
  rm -rf "$TARNWICK_SYSTEM_ROOT"
done

python3 - "$work/runs" "$mib" <<'PY'
import statistics, sys
rows = [list(map(float, line.split())) for line in open(sys.argv[1])]
ratios, peaks = [], []
print(f"artifact: {sys.argv[2]} MiB, {len(rows)} runs")
for i, (t0, t1, t2, rss) in enumerate(rows, 1):
    peer, ours = t1 - t0, t2 - t1
    ratios.append(ours / peer)
    peaks.append(rss / 1024)
    print(f"run {i}: curl | sha256sum {peer:.3f} s, tarnwick-update stage host {ours:.3f} s, ratio {ours / peer:.2f}, peak RSS {rss / 1024:.1f} MiB")
median = statistics.median(ratios)
print(f"ratio median {median:.2f} (range {min(ratios):.2f}-{max(ratios):.2f}); target <= 1.1: {'met' if median <= 1.1 else 'MISSED'}")
print(f"peak RSS max {max(peaks):.1f} MiB; target < 32 MiB: {'met' if max(peaks) < 32 else 'MISSED'}")
PY
