# private_tmp NAME MODE PATH...: a tmpfs (NAME, of MODE) on /tmp, in a mount namespace that the
# caller has to itself, so that what a test makes there goes with the namespace. Each PATH that
# lies under the machine's /tmp (a checkout there, its build tree) stays where it was: the folder
# at the top of /tmp that holds it is bound back in at the same place. TMPDIR is unset: what the
# tools make for a while goes to the private /tmp too.
private_tmp() {
  local name=$1 mode=$2 path top tops=() machine_tmp
  shift 2
  for path in "$@"; do
    path=$(realpath -m -- "$path")
    if [[ "$path" == /tmp/?* ]]; then
      top=${path#/tmp/}
      top=${top%%/*}
      [[ " ${tops[*]} " == *" $top "* ]] || tops+=("$top")
    fi
  done
  exec {machine_tmp}</tmp
  mount -t tmpfs -o mode="$mode" "$name" /tmp
  for top in "${tops[@]}"; do
    [ -d "/tmp/$top" ] || mkdir -m 0755 "/tmp/$top"
    mount --no-canonicalize --bind "/proc/self/fd/$machine_tmp/$top" "/tmp/$top"
  done
  exec {machine_tmp}<&-
  unset TMPDIR
}
