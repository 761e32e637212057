# A changed tracked file configures as <commit>-dirty (in a clone of its own).
# fixtures: none
check() {
  clone "$scratch/clone" 022
  cd "$scratch/clone"
  echo "# a changed line" >>README.md
  quietly cmake --preset device
  [[ "$(what_configured .)" == *" $commit-dirty" ]] ||
    fail "a changed tree configures as '$(what_configured .)'"
  ok "$(what_configured .)"
}
