# A new commit reaches a plain rebuild's what-string (in a clone of its own).
# fixtures: none
check() {
  local what
  clone "$scratch/clone" 022
  cd "$scratch/clone"
  quietly cmake --preset device
  commit_in . --allow-empty -m "a new commit"
  quietly cmake --build --preset device
  what=$(what_in "$binary")
  [ "$(git rev-parse HEAD)" != "$commit" ] || fail "no new commit was made"
  [[ "$what" == *" $(git rev-parse HEAD)" ]] || fail "a plain build after a new commit carries '$what'"
  ok "$what"
}
