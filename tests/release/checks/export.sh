# An export by git archive, unpacked inside a repository that has commits of its own, configures
# as its commit and builds the same archive as the clones.
# fixtures: another
check() {
  local what
  git init --quiet "$scratch/outer"
  commit_in "$scratch/outer" --allow-empty -m "another project"
  export_to "$scratch/outer/encode_check"
  build_device "$scratch/outer/encode_check"
  what=$(what_configured "$scratch/outer/encode_check")
  [[ "$what" =~ $this_commit ]] ||
    fail "an export by git archive, inside another repository, configures as '$what'"
  same_archives "$work/another-clone" "$scratch/outer/encode_check" ||
    fail "the export builds another archive than the clones"
  ok "configures as $commit and builds the clones' archive"
}
