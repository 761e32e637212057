#!/usr/bin/env bash
# The scripts that root runs, as root beside other users, one case a run, in a mount namespace of
# the test's own with a tmpfs on /tmp, where all its files live (own_namespace.sh):
#   root_scripts_test.sh SOURCE CASE
# umask_and_cdpath: each script, started under umask 000 with an exported CDPATH that leads to a
#   planted copy of the scripts, runs in its own checkout with umask 022: a stand-in cmake (or
#   mmdebstrap) first on PATH notes the umask and folder it was started with; no planted script
#   runs.
# private_root_refuses_its_callers_namespace: private-root.sh run in its caller's namespace
#   refuses, adding no mount; under unshare it runs.
# works_from_a_checkout_under_tmp: from a checkout under /tmp, the tests that start themselves in a
#   namespace with a private /tmp (this one, the release check's as_root cases, which also run a
#   release unit in its own) still find it, and pass.
# fresh_debian_leaves_no_mount_when_killed: check-fresh-debian.sh killed (SIGKILL, all its
#   processes) while mmdebstrap holds a mount in its root: no mount of it is left in the caller's
#   namespace, and the next run removes the root it left; its mmdebstrap holds no descriptor of
#   the run's lock.
set -euo pipefail
umask 022
source_tree=$(realpath -e -- "$1") case=$2
source "$(dirname "$(realpath -e -- "$0")")/own_namespace.sh"
source "$(dirname "$(realpath -e -- "$0")")/wait_until.sh"
export TMPDIR=/tmp/temporary
mkdir -p "$TMPDIR"
failed=0
not_so() {
  echo "not so: $*" >&2
  failed=1
}

# stand_in NAME BODY: an executable NAME in /tmp/bin running BODY under sh.
stand_in() {
  mkdir -p /tmp/bin
  printf '#!/bin/sh\n%s\n' "$2" >"/tmp/bin/$1"
  chmod 755 "/tmp/bin/$1"
}

# needs_a_git_checkout: skips the case, saying why, where the source is an export (a tarball from
# git archive, as Debian, Yocto and Buildroot build from) rather than a git checkout of its own:
# the case copies the checkout's tracked files, or runs check-fresh-debian.sh, which clones it.
needs_a_git_checkout() {
  if [ "$(git -C "$source_tree" rev-parse --show-toplevel 2>/dev/null)" != "$source_tree" ]; then
    echo "skipped: $case needs a git checkout of the source, and $source_tree is none"
    exit 77
  fi
}

# copy_of_checkout DIR: the checkout's tracked files, as they are now, in a repository of one
# commit at DIR.
copy_of_checkout() {
  mkdir -p "$1"
  git -C "$source_tree" ls-files -z | (cd "$source_tree" && xargs -0 cp --parents -t "$1")
  git -C "$1" init --quiet
  git -C "$1" add --all
  git -C "$1" -c user.name=t -c user.email=t@localhost commit --quiet -m t
}

umask_and_cdpath() {
  local checkout=/tmp/checkout plant=/tmp/plant script recorded
  needs_a_git_checkout
  mkdir -p "$plant/scripts" "$plant/.ci"
  copy_of_checkout "$checkout"
  for script in build-and-run test-all fuzz install-deps check-fresh-debian; do
    printf '#!/bin/sh\ntouch /tmp/planted-ran\n' >"$plant/scripts/$script.sh"
  done
  cp "$plant/scripts/test-all.sh" "$plant/.ci/run"
  stand_in cmake 'echo "$(umask) $(pwd -P)" >>/tmp/recorded; exit 1'
  stand_in mmdebstrap 'echo "$(umask) $(pwd -P)" >>/tmp/recorded; exit 1'
  for script in scripts/build-and-run.sh scripts/test-all.sh .ci/run scripts/fuzz.sh \
    "scripts/check-fresh-debian.sh bookworm"; do
    rm -f /tmp/recorded /tmp/planted-ran
    (cd "$checkout" && umask 000 && CDPATH=$plant PATH=/tmp/bin:$PATH bash $script) \
      >/tmp/output 2>&1 || true
    recorded=$(sort -u /tmp/recorded 2>/dev/null || true)
    [ "$recorded" = "0022 $checkout" ] ||
      not_so "$script started its tools with '${recorded:-nothing}', not '0022 $checkout'"
    [ ! -e /tmp/planted-ran ] || not_so "$script ran a script planted through CDPATH"
    [ "$failed" -eq 0 ] || tail -n 20 /tmp/output >&2
  done
}

private_root_refuses_its_callers_namespace() {
  local before status=0
  before=$(wc -l </proc/self/mountinfo)
  bash "$source_tree/scripts/private-root.sh" true 2>/tmp/output || status=$?
  [ "$status" -eq 2 ] && grep -q 'new mount namespace of its own' /tmp/output ||
    not_so "run in its caller's namespace it exited $status: $(cat /tmp/output)"
  [ "$(wc -l </proc/self/mountinfo)" -eq "$before" ] ||
    not_so "it added $(($(wc -l </proc/self/mountinfo) - before)) mounts to its caller's namespace"
  unshare --mount bash "$source_tree/scripts/private-root.sh" true ||
    not_so "under unshare --mount it failed"
}

works_from_a_checkout_under_tmp() {
  local checkout=/tmp/under-tmp/encode_check script unit
  needs_a_git_checkout
  copy_of_checkout "$checkout"
  while read -r script unit; do
    (cd "$checkout" && bash "$script" "$checkout" "$unit") >/tmp/output 2>&1 ||
      not_so "from $checkout, $script $unit failed: $(tail -n 5 /tmp/output)"
  done <<'TESTS'
tests/root_scripts_test.sh private_root_refuses_its_callers_namespace
tests/release/as_root_test.sh collects_as_its_user_reads
tests/release/as_root_test.sh refuses_a_planted_architecture
TESTS
}

fresh_debian_leaves_no_mount_when_killed() {
  local run
  needs_a_git_checkout
  stand_in mmdebstrap 'root=$4
mkdir -p "$root/proc" && mount -t tmpfs fresh_debian_stand_in "$root/proc" &&
head -c 1048576 /dev/zero >"$root/left" && touch /tmp/ready && exec sleep 60'
  setsid env PATH=/tmp/bin:$PATH bash "$source_tree/scripts/check-fresh-debian.sh" bookworm \
    >/tmp/output 2>&1 &
  run=$!
  wait_until 20 test -e /tmp/ready ||
    not_so "the stand-in mmdebstrap never started: $(cat /tmp/output)"
  kill -KILL -- "-$run"
  wait "$run" 2>/dev/null || true
  ! grep -q fresh_debian_stand_in /proc/self/mountinfo ||
    not_so "the killed run left its mount: $(grep fresh_debian_stand_in /proc/self/mountinfo)"
  [ -n "$(find "$TMPDIR" -name left)" ] || not_so "the killed run left no root behind to remove"

  stand_in mmdebstrap 'ls -l /proc/$$/fd >/tmp/descriptors; exit 1'
  PATH=/tmp/bin:$PATH bash "$source_tree/scripts/check-fresh-debian.sh" bookworm >/tmp/output 2>&1 ||
    true
  ! grep -q '/lock$' /tmp/descriptors || not_so "mmdebstrap inherited the run's lock: $(cat /tmp/descriptors)"
  [ -z "$(find "$TMPDIR" -name left)" ] ||
    not_so "the next run did not remove the root the killed one left: $(find "$TMPDIR" -name left)"
  [ -n "$(find "$TMPDIR" -name logs)" ] || not_so "the logs were removed with the roots"
}

case "$case" in
  umask_and_cdpath | private_root_refuses_its_callers_namespace | \
    works_from_a_checkout_under_tmp | fresh_debian_leaves_no_mount_when_killed) "$case" ;;
  *)
    echo "no case named $case" >&2
    exit 2
    ;;
esac
exit "$failed"
