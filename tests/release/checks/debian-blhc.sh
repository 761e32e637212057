# blhc on both package builds' logs: every compile and link had Debian's hardening flags, -pie
# included.
# fixtures: debian-native debian-cross
check() {
  local build
  for build in "${debian_builds[@]}"; do
    require_debian_build "$build"
    require_file "$work/$build/build.log"
    blhc "$work/$build/build.log" || fail "blhc found flags missing (above) in $build"
  done
  ok "every compile and link of both builds had Debian's flags"
}
