#!/usr/bin/env bash
# Times encode_check against GNU cmp and the read floor on a pair of identical files in tmpfs, and
# on a 4 MiB pair the size of a real recording, and measures encode_check's peak RSS. Method and
# variables: bench/README.md.
#
#   bash bench/run.sh                                   # 1 GiB pair, 7 rounds of 5 runs each
#   SIZE_MIB=256 ROUNDS=3 bash bench/run.sh
#   BLOCK_KIB="64 128 256 512 1024 2048" bash bench/run.sh   # encode_check at other block sizes too
#   REVISIONS="66ab7c5" bash bench/run.sh               # and encode_check as built at other commits
#   LINKS="dynamic static" bash bench/run.sh             # and encode_check linked otherwise
set -euo pipefail
umask 022
cd -P -- "$(dirname -- "$(realpath -e -- "$0")")/.."

size_mib=${SIZE_MIB:-1024}
rounds=${ROUNDS:-7}
runs=${RUNS:-5}
build=build/bench

bash scripts/install-deps.sh bench

# Each build of encode_check is linked as the device's is, a static PIE, unless LINKS asks for
# another link: a dynamic build's run also loads libstdc++, a millisecond of the 4 MiB pair's time.
build_check() { # DIR CXXFLAGS [CMAKE OPTION...]
  local dir=$1 flags=$2
  shift 2
  cmake --preset default -B "$dir" -DBUILD_TESTING=OFF -DENCODE_CHECK_STATIC=ON \
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DCMAKE_CXX_FLAGS="$flags" "$@" >/dev/null
  cmake --build "$dir" --target encode_check read_floor compare_pass block_reads >/dev/null
}
build_check "$build" ""
check=$PWD/$build/encode_check
# h265_diff's map, timed on the same pair as the check: it reads each stream once, as the check
# does, and finds the NAL units besides.
cmake --build "$build" --target h265_diff >/dev/null
map=$PWD/$build/h265_diff/h265_diff
floor=$PWD/$build/bench/read_floor
compare_pass=$PWD/$build/bench/compare_pass
# The sizes the check reads its blocks in (the first, then on a long pair the fastest of them all),
# each with the reads a run that keeps it makes of the large pair.
reads_if_kept=$("$PWD/$build/bench/block_reads" $((size_mib * 1024 * 1024)))
plan_kib=$(echo $(cut -d ' ' -f 1 <<<"$reads_if_kept"))

# The pairs' folder is removed on every way out, its clean-up set before it is made.
work=
trap '[ -z "$work" ] || rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
work=$(mktemp -d /dev/shm/encode_check_bench.XXXXXX)
mkdir -p "$work/large" "$work/small" "$work/results"
# The names the check reads its streams by, from its own paths (FILE1_PATH, FILE2_PATH).
source src/check_constants.env
fresh=$(basename "$FILE1_PATH") reference=$(basename "$FILE2_PATH")
large=$work/large
head -c "${size_mib}M" /dev/urandom >"$large/$fresh"
cp "$large/$fresh" "$large/$reference"
head -c 4M /dev/urandom >"$work/small/$fresh"
cp "$work/small/$fresh" "$work/small/$reference"

# The commands that alternate within each round: hyperfine's -n NAME COMMAND pairs. The builds
# of encode_check also time the small pair, in rounds of their own (small_commands).
commands=(-n encode_check "$check")
small_commands=(-n encode_check "$check")
for kib in ${BLOCK_KIB:-}; do
  build_check "$build-${kib}k" "-DCOMPARE_BLOCK_KIB=$kib"
  commands+=(-n "encode_check_${kib}k" "$PWD/$build-${kib}k/encode_check")
  small_commands+=(-n "encode_check_${kib}k" "$PWD/$build-${kib}k/encode_check")
done
for link in ${LINKS:-}; do
  case "$link" in
    dynamic) options=(-DENCODE_CHECK_STATIC=OFF) ;;
    static) options=(-DCMAKE_POSITION_INDEPENDENT_CODE=OFF) ;;
    *)
      echo "LINKS takes dynamic and static, not $link" >&2
      exit 2
      ;;
  esac
  build_check "$build-$link" "" "${options[@]}"
  commands+=(-n "encode_check_$link" "$PWD/$build-$link/encode_check")
  small_commands+=(-n "encode_check_$link" "$PWD/$build-$link/encode_check")
done
for revision in ${REVISIONS:-}; do
  commit=$(git rev-parse --short "$revision^{commit}")
  mkdir "$work/source-$commit"
  git archive "$commit" | tar -x -C "$work/source-$commit"
  cmake -S "$work/source-$commit" -B "$build-$commit" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$build-$commit" --target encode_check >/dev/null
  commands+=(-n "encode_check_at_$commit" "$PWD/$build-$commit/encode_check")
  small_commands+=(-n "encode_check_at_$commit" "$PWD/$build-$commit/encode_check")
done
pair="$large/$fresh $large/$reference"
commands+=(-n cmp "cmp $pair" -n h265_diff_map "$map --map-only $pair")
# The floor is the fastest plain reader: at 256 KiB and 1 MiB always, at each size the check reads
# in and at each BLOCK_KIB size. Beside each, the comparison alone at that size, over as many bytes.
for kib in $(printf '%s\n' 256 1024 $plan_kib ${BLOCK_KIB:-} | sort -n -u); do
  commands+=(-n "read_floor_${kib}k" "$floor $pair $((kib * 1024))"
    -n "compare_pass_${kib}k" "$compare_pass $((size_mib * 1024 * 1024)) $((kib * 1024))")
done

# Everything below runs in one private mount namespace, in a root of its own whose /log the runs
# bind each pair on: nothing is made in the machine's root, and its /log is never touched.
unshare -m bash scripts/private-root.sh bash -s "$work" "$rounds" "$runs" "$check" \
  "${#commands[@]}" "${commands[@]}" "${small_commands[@]}" <<'INNER'
set -euo pipefail
work=$1 rounds=$2 runs=$3 check=$4 count=$5
shift 5
large_commands=("${@:1:count}")
small_commands=("${@:count+1}")
for round in $(seq "$rounds"); do
  # Into a pipe, as into a logger or a terminal: writing the report costs what it costs there.
  mount --bind "$work/large" /log
  hyperfine -N --output=pipe --warmup 1 --runs "$runs" --style none \
    --export-json "$work/results/large$round.json" "${large_commands[@]}" >/dev/null
  umount /log
  # A run on the small pair takes a few milliseconds: many more runs, for as steady a median.
  mount --bind "$work/small" /log
  hyperfine -N --output=pipe --warmup 10 --runs $((runs * 40)) --style none \
    --export-json "$work/results/small$round.json" "${small_commands[@]}" >/dev/null
  umount /log
done
# The peak RSS of every build of encode_check (the small commands are just those), on each pair.
for pair in small large; do
  mount --bind "$work/$pair" /log
  for ((i = 0; i < ${#small_commands[@]}; i += 3)); do # -n NAME COMMAND
    /usr/bin/time -f %M -o "$work/results/rss_${pair}_${small_commands[i + 1]}" \
      "${small_commands[i + 2]}" >/dev/null
  done
  umount /log
done
# How many reads the check made of the large pair, in each of seven runs apart from the timed
# ones: the kernel's count of a process's reads, taken once it has exited (waitid's WNOWAIT leaves
# it to be read) and so without slowing a read, as tracing would and change the size it keeps.
mount --bind "$work/large" /log
python3 - "$check" "$work/results/reads" <<'COUNT'
import os, re, subprocess, sys
check, counts = sys.argv[1], open(sys.argv[2], "w")
for run in range(7):
    process = subprocess.Popen([check], stdout=subprocess.DEVNULL)
    os.waitid(os.P_PID, process.pid, os.WEXITED | os.WNOWAIT)
    io = open(f"/proc/{process.pid}/io").read()
    process.wait()
    print(re.search(r"^syscr: (\d+)$", io, re.MULTILINE).group(1), file=counts)
COUNT
umount /log
INNER
# The map's peak RSS on the large pair: what it holds stays within a few blocks however long.
/usr/bin/time -f %M -o "$work/results/rss_large_h265_diff_map" "$map" --map-only $pair >/dev/null

python3 - "$work/results" "$size_mib" "$plan_kib" "$reads_if_kept" <<'REPORT'
import json, pathlib, re, statistics, sys
results, size_mib, plan_kib = pathlib.Path(sys.argv[1]), sys.argv[2], sys.argv[3]

# The size each counted run of encode_check kept on the large pair, in KiB: the one whose count
# is within a few reads of the run's (the kernel counts its own reads of the program as it starts
# it, two for the static check), or "?" where there is no one such size, as on a pair too short for
# the trials to end.
reads_if_kept = [(kib, int(reads)) for kib, reads in map(str.split, sys.argv[4].splitlines())]
def kept_size(reads):
    near = [kib for kib, count in reads_if_kept if abs(count - reads) <= 8]
    return near[0] if len(near) == 1 else "?"
kept = [kept_size(int(reads)) for reads in (results / "reads").read_text().split()]
kept_kib = statistics.mode(kept)

def medians(pattern):
    times = {}
    for path in sorted(results.glob(pattern)):
        for entry in json.loads(path.read_text())["results"]:
            times.setdefault(entry["command"], []).extend(entry["times"])
    return {name: statistics.median(values) for name, values in times.items()}, times

large, times = medians("large*.json")
print(f"{size_mib} MiB pair of identical files in tmpfs, {len(times['encode_check'])} runs each"
      f" (encode_check: {plan_kib.replace(' ', ', ')} KiB blocks, kept"
      f" {', '.join(kept)} KiB in seven runs counted apart):")
for name, value in large.items():
    print(f"  {name:<24} median {value * 1000:7.1f} ms")
floors = {name: value for name, value in large.items() if name.startswith("read_floor_")}
floor_name = min(floors, key=floors.get)
floor = floors[floor_name]
print(f"  the floor: {floor_name}")
for name in (n for n in large if n.startswith(("encode_check", "read_floor_"))):
    print(f"  {name + ' / floor':<37} = {large[name] / floor:.2f} x")
print(f"  {'cmp / encode_check':<37} = {large['cmp'] / large['encode_check']:.2f} x"
      f"  (no reader can beat cmp / floor = {large['cmp'] / floor:.2f} x)")
print(f"  {'h265_diff_map / encode_check':<37} = {large['h265_diff_map'] / large['encode_check']:.2f} x"
      f"  (h265_diff_map / floor = {large['h265_diff_map'] / floor:.2f} x)")
# Where a build's block size has a floor of its own, its time splits into reading and comparing.
print("  split by block size: reading (the floor at that size), comparing after a read"
      " (encode_check less that), the comparison alone")
for name in (n for n in large if n.startswith("encode_check")):
    match = re.fullmatch(r"encode_check(?:_(\d+)k)?", name)
    if match is None:
        continue
    kib = match.group(1) or kept_kib
    if kib == "?":
        continue
    reading, alone = large[f"read_floor_{kib}k"], large[f"compare_pass_{kib}k"]
    print(f"    {kib:>5} KiB: reading {reading * 1000:6.1f} ms, comparing after a read"
          f" {(large[name] - reading) * 1000:6.1f} ms, alone {alone * 1000:6.1f} ms")
small, times = medians("small*.json")
print(f"4 MiB pair of identical files in tmpfs, {len(times['encode_check'])} runs each:")
for name, value in small.items():
    print(f"  {name:<24} median {value * 1000:7.3f} ms"
          f"  ({value / small['encode_check']:.2f} x encode_check)")
print(f"peak RSS, 4 MiB pair and {size_mib} MiB pair:")
for name in small:
    rss = [int((results / f"rss_{pair}_{name}").read_text().split()[-1])
           for pair in ("small", "large")]
    print(f"  {name:<24} {rss[0]:6d} KiB {rss[1]:6d} KiB")
rss = int((results / "rss_large_h265_diff_map").read_text().split()[-1])
print(f"  {'h265_diff_map':<24} {'':>10} {rss:6d} KiB")
REPORT
