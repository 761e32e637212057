# blhc on both package builds' logs, read as a user of its own: every compile and link had
# Debian's hardening flags, -pie included.
# fixtures: debian-native debian-cross
check() {
  local build
  in_private_tmp
  for build in "${debian_builds[@]}"; do
    copies_to_parse "$build"
    require_file "$parse/build.log"
    as_parser blhc build.log || fail "blhc found flags missing (above) in $build"
  done
  ok "every compile and link of both builds had Debian's flags"
}
