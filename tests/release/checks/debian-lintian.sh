# lintian on both package builds, as the plain user nobody, finds no error and no warning. It
# judges root's copies of them, laid out in this check's private /tmp, where nobody can read them
# and change nothing.
# fixtures: debian-native debian-cross
check() {
  local build lint
  in_private_tmp
  for build in "${debian_builds[@]}"; do
    require_debian_build "$build"
    lint=/tmp/$build
    mkdir "$lint" "$lint/home"
    cp "$work/$build"/*.deb "$work/$build"/*.changes "$work/$build"/*.buildinfo "$lint/"
    chown 65534:65534 "$lint/home"
    as_nobody "$lint/home" "$lint" lintian --fail-on error,warning "$lint"/*.changes ||
      fail "lintian found errors or warnings (above) in $build"
  done
  ok "no error or warning in either build"
}
