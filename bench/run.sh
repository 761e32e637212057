#!/usr/bin/env bash
# Times encode_check against GNU cmp and the read floor on a pair of identical files in tmpfs,
# and measures encode_check's peak RSS. Method and variables: bench/README.md.
#
#   bash bench/run.sh                                   # 1 GiB pair, 7 rounds of 5 runs each
#   SIZE_MIB=256 ROUNDS=3 bash bench/run.sh
#   BLOCK_KIB="64 128 256 512 1024 2048" bash bench/run.sh   # encode_check at other block sizes too
#   REVISIONS="66ab7c5" bash bench/run.sh               # and encode_check as built at other commits
#   LINKS="static-pie static" bash bench/run.sh          # and encode_check linked as the device's is
set -euo pipefail
cd "$(dirname "$0")/.."

size_mib=${SIZE_MIB:-1024}
rounds=${ROUNDS:-7}
runs=${RUNS:-5}
build=build/bench

bash scripts/install-deps.sh bench

build_check() { # DIR CXXFLAGS [CMAKE OPTION...]
  local dir=$1 flags=$2
  shift 2
  cmake --preset default -B "$dir" -DBUILD_TESTING=OFF -DCMAKE_CXX_FLAGS="$flags" "$@" >/dev/null
  cmake --build "$dir" --target encode_check read_floor >/dev/null
}
build_check "$build" ""
check=$PWD/$build/encode_check
floor=$PWD/$build/bench/read_floor

# The runs bind the pair on /log; where the machine has none, an empty mount point is made for
# them and removed again. The clean-up is set before anything is made, for every way out.
source scripts/log-mount-point.sh
work=
cleanup() {
  [ -z "$work" ] || rm -rf "$work"
  remove_log_mount_point
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
work=$(mktemp -d /dev/shm/encode_check_bench.XXXXXX)
mkdir -p "$work/large" "$work/small" "$work/results"
large=$work/large
head -c "${size_mib}M" /dev/urandom >"$large/gst_1216_864.h265"
cp "$large/gst_1216_864.h265" "$large/gst_1216_864_pre.h265"
head -c 1M /dev/urandom >"$work/small/gst_1216_864.h265"
cp "$work/small/gst_1216_864.h265" "$work/small/gst_1216_864_pre.h265"
make_log_mount_point

# The commands that alternate within each round: hyperfine's -n NAME COMMAND pairs.
commands=(-n encode_check "$check")
for kib in ${BLOCK_KIB:-}; do
  build_check "$build-${kib}k" "-DCOMPARE_BLOCK_KIB=$kib"
  commands+=(-n "encode_check_${kib}k" "$PWD/$build-${kib}k/encode_check")
done
for link in ${LINKS:-}; do
  case "$link" in
    static-pie) options=(-DENCODE_CHECK_STATIC=ON -DCMAKE_POSITION_INDEPENDENT_CODE=ON) ;;
    static) options=(-DENCODE_CHECK_STATIC=ON -DCMAKE_POSITION_INDEPENDENT_CODE=OFF) ;;
    *)
      echo "LINKS takes static-pie and static, not $link" >&2
      exit 2
      ;;
  esac
  build_check "$build-$link" "" "${options[@]}"
  commands+=(-n "encode_check_$link" "$PWD/$build-$link/encode_check")
done
for revision in ${REVISIONS:-}; do
  commit=$(git rev-parse --short "$revision^{commit}")
  mkdir "$work/source-$commit"
  git archive "$commit" | tar -x -C "$work/source-$commit"
  cmake -S "$work/source-$commit" -B "$build-$commit" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$build-$commit" --target encode_check >/dev/null
  commands+=(-n "encode_check_at_$commit" "$PWD/$build-$commit/encode_check")
done
pair="$large/gst_1216_864.h265 $large/gst_1216_864_pre.h265"
commands+=(-n cmp "cmp $pair" -n read_floor "$floor $pair" -n read_floor_1mib "$floor $pair 1048576")

# Everything below runs in one private mount namespace; the machine's /log is never touched.
unshare -m bash -s "$work" "$check" "$rounds" "$runs" "${commands[@]}" <<'INNER'
set -euo pipefail
work=$1 check=$2 rounds=$3 runs=$4
shift 4
mount --make-rprivate /
for round in $(seq "$rounds"); do
  mount --bind "$work/large" /log
  # Into a pipe, as into a logger or a terminal: writing the report costs what it costs there.
  hyperfine -N --output=pipe --warmup 1 --runs "$runs" --style none \
    --export-json "$work/results/round$round.json" "$@" >/dev/null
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
for name, value in median.items():
    print(f"  {name:<20} median {value * 1000:7.1f} ms")
floor = min(median["read_floor"], median["read_floor_1mib"])
for name in (n for n in median if n.startswith("encode_check")):
    print(f"  {name + ' / read_floor':<33} = {median[name] / floor:.2f} x")
print(f"  {'cmp / encode_check':<33} = {median['cmp'] / median['encode_check']:.2f} x"
      f"  (no reader can beat cmp / read_floor = {median['cmp'] / floor:.2f} x)")
for pair, label in (("small", "1 MiB pair"), ("large", f"{size_mib} MiB pair")):
    rss = int((results / f"rss_{pair}").read_text().split()[-1])
    print(f"  peak RSS of encode_check, {label}: {rss} KiB")
REPORT
