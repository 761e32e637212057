#!/usr/bin/env bash
# Times encode_check against GNU cmp and the read floor (both files read with large read(2)
# calls, nothing compared; the faster of encode_check's block size and 1 MiB reads) on a pair of
# identical files in tmpfs, and measures encode_check's
# peak RSS on a 1 MiB and on the large pair. Needs root: encode_check reads its fixed paths,
# so it runs in a private mount namespace with the pair bind-mounted on /log.
#
#   bash bench/run.sh                   # 1 GiB pair, 7 alternating rounds of 5 runs each
#   SIZE_MIB=256 ROUNDS=3 bash bench/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."

size_mib=${SIZE_MIB:-1024}
rounds=${ROUNDS:-7}
runs=${RUNS:-5}
build=build/bench

bash scripts/install-deps.sh bench

cmake --preset default -B "$build" -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target encode_check read_floor >/dev/null
check=$PWD/$build/encode_check
floor=$PWD/$build/bench/read_floor

work=$(mktemp -d /dev/shm/encode_check_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/large" "$work/small" "$work/results"
head -c "${size_mib}M" /dev/urandom >"$work/large/gst_1216_864.h265"
cp "$work/large/gst_1216_864.h265" "$work/large/gst_1216_864_pre.h265"
head -c 1M /dev/urandom >"$work/small/gst_1216_864.h265"
cp "$work/small/gst_1216_864.h265" "$work/small/gst_1216_864_pre.h265"
[ -d /log ] || mkdir /log

# Everything below runs in one private mount namespace; the machine's /log is never touched.
unshare -m bash -s "$work" "$check" "$floor" "$rounds" "$runs" <<'INNER'
set -euo pipefail
work=$1 check=$2 floor=$3 rounds=$4 runs=$5
mount --make-rprivate /
large=$work/large
for round in $(seq "$rounds"); do
  mount --bind "$large" /log
  # The three commands alternate within each round, and the rounds repeat.
  hyperfine -N --warmup 1 --runs "$runs" --style none \
    --export-json "$work/results/round$round.json" \
    -n encode_check "$check" \
    -n cmp "cmp $large/gst_1216_864.h265 $large/gst_1216_864_pre.h265" \
    -n read_floor "$floor $large/gst_1216_864.h265 $large/gst_1216_864_pre.h265" \
    -n read_floor_1mib "$floor $large/gst_1216_864.h265 $large/gst_1216_864_pre.h265 1048576" \
    >/dev/null
  umount /log
done
for pair in small large; do
  mount --bind "$work/$pair" /log
  /usr/bin/time -f %M -o "$work/results/rss_$pair" "$check" >/dev/null
  umount /log
done
INNER

python3 - "$work/results" "$size_mib" <<'REPORT'
import json, pathlib, statistics, sys
results, size_mib = pathlib.Path(sys.argv[1]), sys.argv[2]
times = {}
for path in sorted(results.glob("round*.json")):
    for entry in json.loads(path.read_text())["results"]:
        times.setdefault(entry["command"], []).extend(entry["times"])
median = {name: statistics.median(values) for name, values in times.items()}
print(f"{size_mib} MiB pair of identical files in tmpfs, {len(times['encode_check'])} runs each:")
for name in ("encode_check", "cmp", "read_floor", "read_floor_1mib"):
    print(f"  {name:<15} median {median[name] * 1000:7.1f} ms")
median["read_floor"] = min(median["read_floor"], median["read_floor_1mib"])
print(f"  encode_check / read_floor = {median['encode_check'] / median['read_floor']:.2f} x")
print(f"  cmp / encode_check        = {median['cmp'] / median['encode_check']:.2f} x"
      f"  (no reader can beat cmp / read_floor = {median['cmp'] / median['read_floor']:.2f} x)")
for pair, label in (("small", "1 MiB pair"), ("large", f"{size_mib} MiB pair")):
    rss = int((results / f"rss_{pair}").read_text().split()[-1])
    print(f"  peak RSS of encode_check, {label}: {rss} KiB")
REPORT
