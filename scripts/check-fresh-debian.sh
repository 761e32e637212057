#!/usr/bin/env bash
# Runs README's two commands as a newcomer would, on fresh Debian 12 and Debian 13 roots: each
# release gets a new root from mmdebstrap (variant important, with git), a clone of this
# checkout's commit, then `bash scripts/build-and-run.sh` and `ENCODE_CHECK_STRICT=1 bash scripts/test-all.sh`
# inside it. Prints one line per release and command: pass or fail, and the time it took.
# Needs root and Debian's archive; downloads a few GB and takes a while, so it is not part of
# the test command. Run it after changing dependencies, scripts or the board.
#   bash scripts/check-fresh-debian.sh [RELEASE...]       default: bookworm trixie
# Logs are kept in the folder it names at the end; the roots are removed on every way out, a
# failed step or Ctrl-C included, and what a killed run left is removed by the next. It runs in a
# mount namespace of its own, so no mount of its (mmdebstrap's, each root's /proc, /sys and /dev)
# ever enters the machine's, and all go with its last process, however it ends.
set -euo pipefail
umask 022
cd -P -- "$(dirname -- "$(realpath -e -- "$0")")/.."

releases=("$@")
[ ${#releases[@]} -gt 0 ] || releases=(bookworm trixie)
# Each name becomes a folder of the work folder, removed at the end: a path is never one.
for release in "${releases[@]}"; do
  if ! [[ "$release" =~ ^[a-z][a-z0-9-]*$ ]]; then
    echo "check-fresh-debian.sh takes Debian release names (bookworm, trixie), not '$release'" >&2
    exit 2
  fi
done
if [ "$(id -u)" -ne 0 ]; then
  echo "check-fresh-debian.sh needs root (mmdebstrap, chroot, mounts)" >&2
  exit 2
fi
if [ "$(readlink /proc/self/ns/mnt)" = "$(readlink "/proc/$PPID/ns/mnt")" ]; then
  exec unshare --mount --propagation private -- bash "$PWD/scripts/check-fresh-debian.sh" "$@"
fi
command -v mmdebstrap >/dev/null || {
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends mmdebstrap
}

commit=$(git rev-parse HEAD)
checkout=$PWD
temporary=${TMPDIR:-/var/tmp}
# The roots that earlier runs, killed, left: those of every work folder of root's whose run no
# longer holds its lock. Their logs are kept.
for earlier in "$temporary"/fresh-debian.*; do
  if [ -d "$earlier" ] && [ ! -L "$earlier" ] && [ -O "$earlier" ] && [ -f "$earlier/lock" ] &&
    flock -n "$earlier/lock" true; then
    rm -rf --one-file-system "$earlier/roots"
  fi
done
work=
# The roots (gigabytes), never the logs.
remove_roots() {
  [ -z "$work" ] || rm -rf --one-file-system "$work/roots"
}
trap remove_roots EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
work=$(mktemp -d "$temporary/fresh-debian.XXXXXX")
# Held while this run lives: a run whose lock is free has ended. What runs in the roots never
# inherits it.
exec {lock}>"$work/lock"
flock -n "$lock"
logs=$work/logs
mkdir -p "$logs" "$work/roots"

# One command inside a root: a private mount namespace in which the root is a mount point of its
# own (so that the command's `mount --make-rprivate /` works), with /proc, /sys and /dev from
# here and fresh tmpfs on /dev/shm and /tmp, then chroot into it. Prints "pass" or "fail".
run_in_root() {
  local root=$1 command=$2 log=$3
  if unshare --mount --propagation private bash -s "$root" "$command" >"$log" 2>&1 {lock}>&- <<'INNER'; then
set -euo pipefail
root=$1 command=$2
mount --bind "$root" "$root"
for dir in proc sys dev; do mount --rbind "/$dir" "$root/$dir"; done
mount -t tmpfs tmpfs "$root/dev/shm"
mount -t tmpfs tmpfs "$root/tmp"
exec chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin \
  bash -c "cd /root/encode_check && $command" </dev/null
INNER
    echo pass
  else
    echo fail
  fi
}

# Seconds as minutes and seconds.
duration() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }

echo "commit $commit"
status=0
for release in "${releases[@]}"; do
  root=$work/roots/$release
  if ! mmdebstrap --variant=important --include=git "$release" "$root" \
    >"$logs/$release-mmdebstrap.log" 2>&1 {lock}>&-; then
    echo "$release: mmdebstrap failed, see $logs/$release-mmdebstrap.log"
    status=1
    continue
  fi
  name="$release (Debian $(cut -d . -f 1 "$root/etc/debian_version"))"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  git clone -q --no-local "$checkout" "$root/root/encode_check"
  git -C "$root/root/encode_check" checkout -q "$commit"

  for step in build-and-run test-all; do
    command="bash scripts/$step.sh"
    [ "$step" = test-all ] && command="ENCODE_CHECK_STRICT=1 $command"
    start=$SECONDS
    result=$(run_in_root "$root" "$command" "$logs/$release-$step.log")
    [ "$result" = pass ] || status=1
    printf '%-22s %-36s %s  %s\n' "$name" "$command" "$result" "$(duration $((SECONDS - start)))"
  done
  rm -rf --one-file-system "$root"
done
echo "logs: $logs"
exit $status
