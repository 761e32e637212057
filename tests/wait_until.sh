# wait_until SECONDS COMMAND...: runs COMMAND a hundred times a second until it succeeds; fails
# when SECONDS pass without. A wait for another process to get somewhere is bounded, and one that
# runs out says so rather than go on as if it had not. POSIX sh: the stand-ins that dash runs use
# it too (sourced, or its text put before theirs).
wait_until() {
  wait_until_tries=$(($1 * 100))
  shift
  until "$@"; do
    [ "$wait_until_tries" -gt 0 ] || return 1
    wait_until_tries=$((wait_until_tries - 1))
    sleep 0.01
  done
}
