# lintian on both package builds, as a user of its own, finds no error and no warning. It judges
# root's copies of them, laid out in this check's private /tmp, where that user can read them and
# change nothing.
# fixtures: debian-native debian-cross
check() {
  local build
  in_private_tmp
  for build in "${debian_builds[@]}"; do
    copies_to_parse "$build"
    as_parser lintian --fail-on error,warning "$parse"/*.changes ||
      fail "lintian found errors or warnings (above) in $build"
  done
  ok "no error or warning in either build"
}
