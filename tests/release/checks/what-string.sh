# The binary carries the what-string of the commit.
# fixtures: one
check() {
  local what
  what=$(what_in "$work/one/$binary")
  [[ "$what" =~ $this_commit ]] || fail "the binary's what-string is '$what', not that of $commit"
  ok "$what"
}
