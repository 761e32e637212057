#!/usr/bin/env bash
# Checks the release the device gets, built with the plain device preset commands from this
# checkout's commit:
# - twice, in two clones in folders of different names and under different umasks (022, 077),
#   which must give the same bytes; the comparison is first shown to see a seeded difference;
# - the binary: static for aarch64 (no program interpreter, no needed library), with the
#   what-string of the commit; the archive: bin/encode_check with the binary's bytes;
# - the what-string follows the tree: a new commit reaches a plain rebuild, a changed tracked
#   file configures as <commit>-dirty, and the commit's tree unpacked inside another repository
#   configures as unknown.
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
    echo "FAILED: $* (in $PWD); its whole log: $log" >&2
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
artifacts=("$binary" "$archive")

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
if grep -q 'Machine: *AArch64' <<<"$headers" && ! grep -q -e INTERP -e NEEDED <<<"$headers"; then
  pass "the binary is static for aarch64: no program interpreter, no needed library"
else
  fail "the binary is not static for aarch64:"
  grep -e Machine: -e INTERP -e 'program interpreter' -e NEEDED <<<"$headers" >&2
fi

packed=$(tar -tzf "$archive" | grep '^[^/]*/bin/encode_check$' || true)
if [ -n "$packed" ] && tar -xOzf "$archive" "$packed" | cmp -s - "$binary"; then
  pass "the archive holds $packed, the binary's bytes"
else
  fail "the archive holds no bin/encode_check with the binary's bytes:"
  tar -tvzf "$archive" >&2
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

# The commit's tree, not a checkout, inside a repository that has commits of its own.
git init --quiet "$work/outer"
git -C "$work/outer" -c user.name=check -c user.email=check@localhost commit --quiet \
  --allow-empty -m "another project"
mkdir "$work/outer/encode_check"
git -C "$work/one" archive "$commit" | tar -x -C "$work/outer/encode_check"
(cd "$work/outer/encode_check" && quietly inside-another-repository-configure cmake --preset device)
if grep -q '@(#) encode_check [0-9.]* unknown"' "$work/outer/encode_check/build/device/generated/build_id.h"; then
  pass "the commit's tree inside another repository configures as unknown"
else
  fail "the commit's tree inside another repository configures as" \
    "$(grep '@(#)' "$work/outer/encode_check/build/device/generated/build_id.h")"
fi

echo "$failures failed"
[ "$failures" -eq 0 ]
