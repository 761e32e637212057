# A commit the builder gives is taken over the one the checkout says, without a warning.
# fixtures: none
check() {
  local what given=0123456789abcdef0123456789abcdef01234567
  clone "$scratch/clone" 022
  cd "$scratch/clone"
  quietly cmake --preset device -DENCODE_CHECK_COMMIT=$given
  what=$(what_configured .)
  [[ "$what" == *" $given" ]] || fail "a checkout given -DENCODE_CHECK_COMMIT=$given says '$what'"
  log_lacks 'CMake Warning' "$last_log" || fail "configure warned (above)"
  ok "the given $given, without a warning"
}
