#!/usr/bin/env bash
# Checks the release the device gets, built with the plain device preset commands from this
# checkout's commit:
# - twice, in two clones in folders of different names and under different umasks (022, 077),
#   which must give the same bytes; the comparison is first shown to see a seeded difference;
# - the binary: a static PIE for aarch64 (no program interpreter, no needed library), with the
#   what-string of the commit; the archive: bin/encode_check with the binary's bytes, the
#   licences of the libraries linked in, and a .sha256 beside it that sha256sum -c accepts;
# - the what-string follows the tree: a new commit reaches a plain rebuild, a changed tracked
#   file configures as <commit>-dirty, an export by git archive (inside another repository)
#   configures as its commit and builds the same bytes, and a tree without the export's stamp
#   configures as unknown, or as the commit the builder gives.
# Prints one line a check and ends with the count of failures. Each build's output goes to a log
# in build/release-check, which a failed build shows the last lines of. Needs what
# install-deps.sh device installs (git, the cross compiler), and binutils' readelf and strings.
set -euo pipefail
cd "$(dirname "$0")/.."
commit=$(git rev-parse HEAD)
logs=$PWD/build/release-check
rm -rf "$logs"
mkdir -p "$logs"

work=
trap '[ -z "$work" ] || rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
work=$(mktemp -d)
failures=0
pass() { echo "ok: $*"; }
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

# quietly NAME COMMAND...: runs COMMAND with its output in $logs/NAME.log. When it fails, shows
# the log's last lines and where the whole log is, and stops the check.
quietly() {
  local log=$logs/$1.log
  shift
  if ! "$@" >"$log" 2>&1; then
    tail -n 30 "$log" >&2
    # Its folder is a scratch one, removed on the way out: the log is what stays.
    echo "FAILED: $* (in the folder ${PWD##*/}); its whole log: $log" >&2
    exit 1
  fi
}

# build_clone FOLDER UMASK: clones the commit into $work/FOLDER and builds the binary and the
# archive there with every file made under UMASK.
build_clone() {
  (
    umask "$2"
    git clone --quiet --no-checkout . "$work/$1"
    cd "$work/$1"
    git checkout --quiet "$commit"
    quietly "$1-configure" cmake --preset device
    quietly "$1-build" cmake --build --preset device --target package
  )
}
build_clone one 022
build_clone another-clone 077

binary=build/device/encode_check
archive=$(cd "$work/one" && ls build/device/packages/encode_check-*-Linux-aarch64.tar.gz)
artifacts=("$binary" "$archive" "$archive.sha256")

# same_bytes DIR_A DIR_B: whether every artifact under DIR_A has the same bytes as under DIR_B;
# names each one that differs.
same_bytes() {
  local status=0 artifact
  for artifact in "${artifacts[@]}"; do
    if ! cmp -s "$1/$artifact" "$2/$artifact"; then
      echo "  differs: $1/$artifact and $2/$artifact"
      status=1
    fi
  done
  return "$status"
}

# The comparison sees a difference: a copy of one clone's artifacts with one byte of the binary
# changed.
mkdir -p "$work/seeded/build/device/packages"
for artifact in "${artifacts[@]}"; do cp "$work/one/$artifact" "$work/seeded/$artifact"; done
byte=$(od -An -tx1 -j 4096 -N 1 "$work/seeded/$binary" | tr -d ' ')
printf "\\x$([ "$byte" = 00 ] && echo 01 || echo 00)" |
  dd of="$work/seeded/$binary" bs=1 seek=4096 conv=notrunc status=none
if same_bytes "$work/one" "$work/seeded" >/dev/null; then
  fail "the comparison does not see a byte changed in the binary"
else
  pass "the comparison sees a byte changed in the binary"
fi

if same_bytes "$work/one" "$work/another-clone"; then
  for artifact in "${artifacts[@]}"; do
    pass "same bytes in $work/one and $work/another-clone: $artifact" \
      "(sha256 $(sha256sum <"$work/one/$artifact" | cut -c1-16)...)"
  done
else
  fail "the two clones built different bytes"
fi

cd "$work/one"
headers=$(readelf --file-header --program-headers --dynamic "$binary")
if grep -q 'Machine: *AArch64' <<<"$headers" && grep -q 'Type: *DYN' <<<"$headers" &&
  ! grep -q -e INTERP -e NEEDED <<<"$headers"; then
  pass "the binary is a static PIE for aarch64: position-independent, no program interpreter," \
    "no needed library"
else
  fail "the binary is not a static PIE for aarch64:"
  grep -e Machine: -e Type: -e INTERP -e 'program interpreter' -e NEEDED <<<"$headers" >&2
fi

packed=$(tar -tzf "$archive" | grep '^[^/]*/bin/encode_check$' || true)
if [ -n "$packed" ] && tar -xOzf "$archive" "$packed" | cmp -s - "$binary"; then
  pass "the archive holds $packed, the binary's bytes"
else
  fail "the archive holds no bin/encode_check with the binary's bytes:"
  tar -tvzf "$archive" >&2
fi

# What a shipper of the static C library must give with it, and the sum to check the archive by.
listing=$(tar -tzf "$archive")
missing=()
for licence in libc6-dev-arm64-cross.copyright LGPL-2.1 GPL-3; do
  grep -q "^[^/]*/share/doc/encode_check/licenses/$licence\$" <<<"$listing" || missing+=("$licence")
done
if [ ${#missing[@]} -eq 0 ]; then
  pass "the archive carries the licences of the libraries linked in" \
    "($(grep -c '/licenses/.' <<<"$listing") files)"
else
  fail "the archive lacks these licences: ${missing[*]}"
  echo "$listing" >&2
fi
if (cd "$(dirname "$archive")" && sha256sum --quiet -c "$(basename "$archive").sha256"); then
  pass "sha256sum -c accepts $(basename "$archive").sha256"
else
  fail "sha256sum -c does not accept $archive.sha256"
fi

what=$(strings "$binary" | grep '@(#)' || true)
if [[ "$what" =~ ^@\(#\)\ encode_check\ [0-9.]+\ $commit$ ]]; then
  pass "what-string: $what"
else
  fail "the binary's what-string is '$what', not that of commit $commit"
fi

# A new commit, then a plain build with no configure by hand.
git -c user.name=check -c user.email=check@localhost commit --quiet --allow-empty -m "a new commit"
quietly new-commit-build cmake --build --preset device
what=$(strings "$binary" | grep '@(#)' || true)
if [[ "$what" == *" $(git rev-parse HEAD)" ]]; then
  pass "a plain build after a new commit carries it"
else
  fail "a plain build after a new commit carries '$what'"
fi

echo "# a changed line" >>README.md
quietly changed-tree-configure cmake --preset device
if grep -q "@(#) encode_check [0-9.]* $(git rev-parse HEAD)-dirty\"" build/device/generated/build_id.h; then
  pass "a changed tree configures as <commit>-dirty"
else
  fail "a changed tree does not configure as <commit>-dirty: $(grep '@(#)' build/device/generated/build_id.h)"
fi

# A firmware's build: plain CMake with a toolchain file of its own and no options, offline (where
# a network namespace can be had): the program alone, static all the same.
cat >"$work/their-toolchain.cmake" <<'TOOLCHAIN'
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
TOOLCHAIN
offline=()
if unshare --net true 2>/dev/null; then offline=(unshare --net); fi
plain=$work/plain
quietly plain-configure "${offline[@]}" cmake -S . -B "$plain" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$work/their-toolchain.cmake"
quietly plain-build "${offline[@]}" cmake --build "$plain"
built=$(cd "$plain" && find . -type f -perm -u+x -newer build.ninja ! -path './CMakeFiles/*' | sort)
if [ "$built" = ./encode_check ] && readelf -l "$plain/encode_check" | grep -q 'DYN' &&
  ! readelf -l -d "$plain/encode_check" | grep -q -e INTERP -e NEEDED; then
  pass "a plain configure with another toolchain file builds the program alone, a static PIE" \
    "(${offline[*]:-online})"
  if readelf -S "$plain/encode_check" | grep -q '\.symtab'; then
    fail "the plain build is not a stripped release build"
  else
    pass "the plain build is a stripped release build"
  fi
else
  fail "a plain configure with another toolchain file built: $(echo $built)"
  readelf -l -d "$plain/encode_check" | grep -e Type -e INTERP -e NEEDED >&2 || true
fi

# what_configured DIR: the what-string that configuring DIR's tree wrote.
what_configured() { sed -n 's/.*"\(@(#) [^"]*\)"$/\1/p' "$1/build/device/generated/build_id.h"; }

# A release tarball: the commit exported by git archive, unpacked inside a repository that has
# commits of its own, and built with the device preset's commands.
git init --quiet "$work/outer"
git -C "$work/outer" -c user.name=check -c user.email=check@localhost commit --quiet \
  --allow-empty -m "another project"
export_dir=$work/outer/encode_check
mkdir "$export_dir"
git -C "$work/one" archive "$commit" | tar -x -C "$export_dir"
(
  cd "$export_dir"
  quietly export-configure cmake --preset device
  quietly export-build cmake --build --preset device --target package
)
what=$(what_configured "$export_dir")
if [[ "$what" =~ ^@\(#\)\ encode_check\ [0-9.]+\ $commit$ ]]; then
  pass "an export by git archive, inside another repository, configures as its commit"
else
  fail "an export by git archive, inside another repository, configures as '$what'"
fi
if same_bytes "$work/another-clone" "$export_dir"; then
  pass "the export builds the same bytes as the clones"
else
  fail "the export builds other bytes than the clones"
fi

# The same tree without git's stamp (its placeholders as committed): unknown, unless the builder
# names the commit.
unstamped=$work/unstamped
mkdir "$unstamped"
git -C "$work/one" archive "$commit" | tar -x -C "$unstamped"
git -C "$work/one" show "$commit:cmake/archived_commit.txt" >"$unstamped/cmake/archived_commit.txt"
(cd "$unstamped" && quietly unstamped-configure cmake --preset device)
what=$(what_configured "$unstamped")
if [[ "$what" =~ ^@\(#\)\ encode_check\ [0-9.]+\ unknown$ ]]; then
  pass "a tree without the export's stamp configures as unknown"
else
  fail "a tree without the export's stamp configures as '$what'"
fi
given=0123456789abcdef0123456789abcdef01234567
(cd "$unstamped" && quietly given-configure cmake --preset device -DENCODE_CHECK_COMMIT=$given)
what=$(what_configured "$unstamped")
if [[ "$what" == *" $given" ]]; then
  pass "a builder's -DENCODE_CHECK_COMMIT names the commit of a tree without the stamp"
else
  fail "a tree without the stamp, given -DENCODE_CHECK_COMMIT=$given, configures as '$what'"
fi

echo "$failures failed"
[ "$failures" -eq 0 ]
