# Sourced first by a test script that runs as root in a mount namespace of its own, with a tmpfs on
# /tmp where all its files live, so that nothing it makes or plants is the machine's; a checkout
# and build tree under the machine's /tmp stay in sight (private_tmp.sh). In its caller's
# namespace the script starts again under unshare; where none can be had (not root), it skips
# (exit 77), or fails under the project's ENCODE_CHECK_STRICT=1.
if [ "$(readlink /proc/self/ns/mnt)" = "$(readlink "/proc/$PPID/ns/mnt")" ]; then
  if [ "$(id -u)" -ne 0 ] || ! unshare --mount true 2>/dev/null; then
    echo "skipped: ${0##*/} needs root and a mount namespace of its own"
    [ "${ENCODE_CHECK_STRICT:-}" != 1 ] || exit 1
    exit 77
  fi
  exec unshare --mount --propagation private bash "$0" "$@"
fi
source "$(dirname "$(realpath -e -- "${BASH_SOURCE[0]}")")/private_tmp.sh"
private_tmp "${0##*/}" 0755 "$0" "$PWD" "$@"
