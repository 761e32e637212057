#!/usr/bin/env bash
# Run inside a new mount namespace (unshare --mount, or with --user --map-root-user), it runs
# COMMAND in a root of its own: the machine's top-level folders and links bound in, but for /log,
# which is an empty folder (mode 755) of a tmpfs that only this namespace sees. COMMAND may bind
# what it likes on that /log. Nothing is made on the machine's file systems, so nothing is left
# there however the run ends, even by SIGKILL; and runs at once each have a /log of their own.
#   unshare --mount bash private-root.sh COMMAND [ARG...]
set -euo pipefail
umask 022
# Its mounts are for a namespace that it alone was started in: in its caller's (run by itself, or
# from a shell inside some namespace) they would cover that namespace's /tmp and stay there.
if [ "$(readlink /proc/self/ns/mnt)" = "$(readlink "/proc/$PPID/ns/mnt")" ]; then
  echo "private-root.sh runs in a new mount namespace of its own:" \
    "unshare --mount bash private-root.sh COMMAND" >&2
  exit 2
fi
# unshare makes the mounts private already; nothing mounted here must ever reach the machine.
mount --make-rprivate /

# The tmpfs goes on /tmp, which every machine has, and the machine's /tmp, opened before, is
# bound back into the new root. It is bound first: a recursive bind takes along the tmpfs on top
# of it, and that copy comes off again only while it holds no mounts of its own.
exec {machine_tmp}</tmp
mount -t tmpfs -o mode=0755 encode_check_root /tmp
root=/tmp/root
mkdir -m 0755 "$root" "$root/log" "$root/tmp"
mount --no-canonicalize --rbind "/proc/self/fd/$machine_tmp" "$root/tmp"
umount "$root/tmp"
exec {machine_tmp}<&-
for entry in /* /.[!.]*; do
  name=${entry#/}
  if [ "$name" = log ] || [ "$name" = tmp ]; then
    continue
  elif [ -L "$entry" ]; then
    ln -s "$(readlink "$entry")" "$root/$name"
  elif [ -d "$entry" ]; then
    mkdir -m 0755 "$root/$name"
    mount --rbind "$entry" "$root/$name"
  fi
done
exec chroot "$root" "$@"
