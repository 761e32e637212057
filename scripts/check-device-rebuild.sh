#!/usr/bin/env bash
# Builds the device binary and its release archive from this checkout's commit twice, in two
# clones in folders of different names, with the plain device preset commands, and requires the
# same bytes from both; the binary must also carry the what-string of that commit, and a tree
# with a tracked file changed must configure as that commit marked -dirty.
# Needs what install-deps.sh device installs, and git.
set -euo pipefail
cd "$(dirname "$0")/.."
commit=$(git rev-parse HEAD)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for folder in one another-clone; do
  git clone --quiet --no-checkout . "$work/$folder"
  (
    cd "$work/$folder"
    git checkout --quiet "$commit"
    cmake --preset device >/dev/null
    cmake --build --preset device --target package >/dev/null
  )
done

status=0
artifacts=$(cd "$work/one" && ls build/device/encode_check build/device/packages/*.tar.gz)
for artifact in $artifacts; do
  if cmp "$work/one/$artifact" "$work/another-clone/$artifact"; then
    echo "same bytes from both clones: $artifact (sha256 $(sha256sum <"$work/one/$artifact" | cut -c1-16)...)"
  else
    echo "the two clones built different bytes: $artifact" >&2
    status=1
  fi
done
what=$(strings "$work/one/build/device/encode_check" | grep '@(#)' || true)
if [[ "$what" =~ ^@\(#\)\ encode_check\ [0-9.]+\ $commit$ ]]; then
  echo "what-string: $what"
else
  echo "the binary's what-string is '$what', not that of commit $commit" >&2
  status=1
fi
echo "# a changed line" >>"$work/one/README.md"
(cd "$work/one" && cmake --preset device >/dev/null)
if grep -q "@(#) encode_check [0-9.]* $commit-dirty\"" "$work/one/build/device/generated/build_id.h"; then
  echo "a changed tree configures as $commit-dirty"
else
  echo "a changed tree does not configure as $commit-dirty:" >&2
  grep '@(#)' "$work/one/build/device/generated/build_id.h" >&2
  status=1
fi
exit "$status"
