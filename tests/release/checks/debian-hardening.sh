# hardening-check on each package's binary: the protections that Debian's flags give on every
# release and architecture must be there. Control flow integrity and branch protection need every
# linked object built for them, and Debian's C library's start files are not (Debian 12's Scrt1.o
# and crti.o carry no IBT or SHSTK note, so no program linked there has them); stack clash
# protection hardening-check cannot tell in this code. Those it prints, and are not required.
# Each package is parsed as a user of its own, and its Architecture must be the one its build was
# made for; only the binary's bytes are taken out of it.
# fixtures: debian-native debian-cross
check() {
  local build deb debs arch expected report feature
  in_private_tmp
  for build in "${debian_builds[@]}"; do
    copies_to_parse "$build"
    expected=$(cat "$parse/architecture")
    debs=$(cd "$parse" && ls encode-check_*.deb)
    for deb in $debs; do
      arch=$(as_parser dpkg-deb -f "$deb" Architecture)
      [ "$arch" = "$expected" ] || fail "$deb says its architecture is '$arch', not $expected"
      as_parser sh -c 'dpkg-deb --fsys-tarfile "$1" | tar -xO ./usr/bin/encode_check >home/binary' \
        sh "$deb" || fail "$deb holds no usr/bin/encode_check"
      report=$(as_parser hardening-check home/binary || true)
      echo "$report"
      for feature in "Position Independent Executable" "Stack protected" \
        "Fortify Source functions" "Read-only relocations" "Immediate binding"; do
        grep -q "^ $feature: yes" <<<"$report" || fail "the $arch binary lacks: $feature"
      done
    done
  done
  ok "both packages' binaries: PIE, stack protector, fortified functions, RELRO, bind now"
}
