#!/usr/bin/env bash
# Downloads a signed Host release from a TLS fixture on loopback through the real
# `tarnwick-update stage host` (check, streamed download with hashing, flush, signature
# check) and compares its time with `curl -s URL | sha256sum` on the same artifact in the
# same run. Prints the ratio (target: 1.2 or less) and the updater's peak memory (target:
# under 32 MiB).
# Usage: updater/bench/run_download_bench.sh [build-dir] [MiB]
set -euo pipefail
build=${1:-build}
mib=${2:-256}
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

export TARNWICK_SYSTEM_ROOT="$work/system"
export TARNWICK_UPDATE_ORIGIN=$(field origin)
export TARNWICK_CA_BUNDLE=$(field caFile)
export TARNWICK_UPDATE_KEY_FOR_TESTING=$(field updateKey)
export TARNWICK_CODE_SIGNING_TRUST_FOR_TESTING=$(field signingTrust)
export TARNWICK_TIMESTAMP_TRUST_FOR_TESTING=$(field timestampTrust)
url=$(field artifactUrl)
mkdir -p "$TARNWICK_SYSTEM_ROOT/C"

now() { date +%s.%N; }

t0=$(now)
curl -s --cacert "$TARNWICK_CA_BUNDLE" "$url" | sha256sum > "$work/curl.sha"
t1=$(now)
/usr/bin/time -f "%M" -o "$work/rss" "$bin/tarnwick-update" stage host > "$work/stage.json"
t2=$(now)

grep -q '"phase":"ready"' "$work/stage.json" || { echo "stage failed: $(cat "$work/stage.json")" >&2; exit 1; }
python3 - "$t0" "$t1" "$t2" "$(cat "$work/rss")" "$mib" <<'PY'
import sys
t0, t1, t2, rss_kib, mib = float(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
peer, ours = t1 - t0, t2 - t1
print(f"artifact: {mib} MiB")
print(f"curl | sha256sum: {peer:.3f} s")
print(f"tarnwick-update stage host: {ours:.3f} s, peak RSS {rss_kib / 1024:.1f} MiB")
print(f"ratio: {ours / peer:.2f} (target <= 1.2); memory target < 32 MiB: {'met' if rss_kib < 32 * 1024 else 'missed'}")
PY
