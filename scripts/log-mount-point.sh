# Sourced by the scripts that bind a directory of their own on /log inside a private mount
# namespace (run-check.sh, bench/run.sh): that needs the mount point /log, which they make where
# the machine has none and remove again on their way out, however they leave.
#   trap 'remove_log_mount_point' EXIT    # first, so that no way out leaves it
#   make_log_mount_point
made_log_mount_point=false

# Makes the empty mount point /log where there is none. Returns 0 when /log is there; says so
# when it was made.
make_log_mount_point() {
  [ ! -e /log ] || return 0
  mkdir /log || return 1
  made_log_mount_point=true
  echo "(/log did not exist: an empty /log was made as the mount point and is removed at the end.)"
}

# Removes /log when make_log_mount_point made it.
remove_log_mount_point() {
  if [ "$made_log_mount_point" = true ]; then
    rmdir /log
    made_log_mount_point=false
  fi
}
