# An export at the root of a repository of its own, as git-buildpackage keeps it, configures as its
# stamp, not as the packaging's commit.
# fixtures: none
check() {
  local what
  export_to "$scratch/packaging"
  git init --quiet "$scratch/packaging"
  git -C "$scratch/packaging" add -A
  commit_in "$scratch/packaging" -m "the packaging's own commit"
  cd "$scratch/packaging"
  quietly cmake --preset device
  what=$(what_configured .)
  [[ "$what" =~ $this_commit ]] ||
    fail "an export at the root of a repository of its own configures as '$what', not as its stamp"
  ok "configures as its stamp, $commit, not as $(git rev-parse HEAD)"
}
