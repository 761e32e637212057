# hardening-check on each package's binary: the protections that Debian's flags give on every
# release and architecture must be there. Control flow integrity and branch protection need every
# linked object built for them, and Debian's C library's start files are not (Debian 12's Scrt1.o
# and crti.o carry no IBT or SHSTK note, so no program linked there has them); stack clash
# protection hardening-check cannot tell in this code. Those it prints, and are not required.
# A package's own Architecture must be the one its build was made for before it names a file; only
# the binary's bytes are taken out of it.
# fixtures: debian-native debian-cross
check() {
  local build deb debs arch report feature
  for build in "${debian_builds[@]}"; do
    require_debian_build "$build"
    debs=$(cd "$work/$build" && ls encode-check_*.deb)
    for deb in $debs; do
      arch=$(dpkg-deb -f "$work/$build/$deb" Architecture)
      [ "$arch" = "$(cat "$work/$build/architecture")" ] ||
        fail "$deb says its architecture is '$arch', not $(cat "$work/$build/architecture")"
      dpkg-deb --fsys-tarfile "$work/$build/$deb" |
        tar -xO ./usr/bin/encode_check >"$scratch/encode_check-$arch"
      report=$(hardening-check "$scratch/encode_check-$arch" || true)
      echo "$report"
      for feature in "Position Independent Executable" "Stack protected" \
        "Fortify Source functions" "Read-only relocations" "Immediate binding"; do
        grep -q "^ $feature: yes" <<<"$report" || fail "the $arch binary lacks: $feature"
      done
    done
  done
  ok "both packages' binaries: PIE, stack protector, fortified functions, RELRO, bind now"
}
