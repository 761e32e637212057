# A tree without the export's stamp configures as unknown, or as the commit the builder gives.
# fixtures: none
check() {
  local what given=0123456789abcdef0123456789abcdef01234567
  export_unstamped "$scratch/unstamped"
  cd "$scratch/unstamped"
  quietly cmake --preset device
  what=$(what_configured .)
  [[ "$what" =~ ^@\(#\)\ encode_check\ [0-9.]+\ unknown$ ]] ||
    fail "a tree without the export's stamp configures as '$what'"
  quietly cmake --preset device -DENCODE_CHECK_COMMIT=$given
  what=$(what_configured .)
  [[ "$what" == *" $given" ]] ||
    fail "a tree without the stamp, given -DENCODE_CHECK_COMMIT=$given, configures as '$what'"
  ok "unknown, or the builder's -DENCODE_CHECK_COMMIT"
}
