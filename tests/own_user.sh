# What root runs as another user, it runs as a user of its own: an id that no account, no group,
# no subordinate id range and no process on the machine has, picked at random for each use, so
# that no other process can reach its processes (their /proc/PID/root, signals) or files; in a
# session of its own with no controlling terminal, standard input from /dev/null, and no
# descriptor of root's but its output, which root takes bounded in size.
#   source own_user.sh      then unused_id, as_own_user, bounded_copy
#   bash own_user.sh        prints an unused id (for the C++ tests)

# Ids are picked from 1879048192 to 2147352575: past the ranges that Debian's accounts,
# systemd's dynamic users and its containers take, and below 2^31, which some tools read signed.
own_user_first_id=1879048192
own_user_id_count=268304384
# What root takes from such a user: its output, each file it collects.
own_user_byte_limit=$((64 * 1024 * 1024))
# The words that run a command offline, where a network namespace can be had.
offline=()
if unshare --net true 2>/dev/null; then offline=(unshare --net); fi

# id_taken ID: whether an account, a group, a subordinate range or a process has ID. A process
# that ends while the others are read fails cat, which must not hide what was read.
id_taken() {
  local id=$1
  getent passwd "$id" >/dev/null || getent group "$id" >/dev/null ||
    awk -F: -v id="$id" '$2 <= id && id < $2 + $3 { found = 1 } END { exit !found }' \
      /etc/subuid /etc/subgid 2>/dev/null ||
    { cat /proc/[0-9]*/status 2>/dev/null || true; } |
    awk -v id="$id" '/^(Uid|Gid):/ { for (i = 2; i <= NF; i++) if ($i == id) found = 1 }
                     END { exit !found }'
}

# unused_id: prints an id that id_taken finds nowhere.
unused_id() {
  local id _
  for _ in 1 2 3 4 5 6 7 8; do
    id=$((own_user_first_id + SRANDOM % own_user_id_count))
    if ! id_taken "$id"; then
      echo "$id"
      return 0
    fi
  done
  echo "no unused id found" >&2
  return 1
}

# bounded_copy: standard input to standard output, failing once it holds more than
# own_user_byte_limit bytes (head reads no further than it writes).
bounded_copy() {
  head -c "$own_user_byte_limit" || return
  if [ "$(head -c 1 | wc -c)" -ne 0 ]; then
    echo "more than $own_user_byte_limit bytes: cut there" >&2
    return 1
  fi
}

# as_own_user [--offline] ID HOME DIR COMMAND...: COMMAND as user and group ID in DIR, with a clean
# environment but for CI=true, and its status. Its output and its error are each cut at
# own_user_byte_limit bytes, and output past that fails the call. --offline first takes the
# network away where that can be done.
as_own_user() {
  local network=()
  if [ "$1" = --offline ]; then
    network=("${offline[@]}")
    shift
  fi
  local id=$1 home=$2 dir=$3
  shift 3
  (
    exec 2> >(bounded_copy >&2)
    close_inherited_descriptors
    exec "${network[@]}" setsid --wait setpriv --reuid="$id" --regid="$id" --clear-groups \
      env -i -C "$dir" PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$home" LANG=C.UTF-8 CI=true \
      "$@" </dev/null
  ) | bounded_copy
  local statuses=("${PIPESTATUS[@]}")
  [ "${statuses[0]}" -eq 0 ] || return "${statuses[0]}"
  return "${statuses[1]}"
}

# close_inherited_descriptors: closes every descriptor of this shell past standard error.
close_inherited_descriptors() {
  local fd
  for fd in /proc/"$BASHPID"/fd/*; do
    fd=${fd##*/}
    if [ "$fd" -gt 2 ]; then eval "exec $fd>&-" 2>/dev/null || true; fi
  done
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  unused_id
fi
