# Built as Yocto's cmake class builds it, from the export, offline: a toolchain file of its own
# with a sysroot and a compiler that no package owns, -O2 -g with a file prefix map, no build type,
# DESTDIR install into /usr: the program alone, not stripped, its debug info and the commit's
# what-string in, LICENSE beside it, no notice of the toolchain's libraries, and a configure
# without a warning.
# fixtures: toolchain
check() {
  local src=$scratch/src installed=$scratch/image/usr/bin/encode_check built what
  CFLAGS="-O2 -g -ffile-prefix-map=$src=/usr/src/debug/encode-check" \
    CXXFLAGS="-O2 -g -ffile-prefix-map=$src=/usr/src/debug/encode-check" \
    LDFLAGS="-Wl,-O1 -Wl,--hash-style=gnu -Wl,--as-needed" \
    integrator_build -DCMAKE_TOOLCHAIN_FILE="$work/toolchain/their-toolchain.cmake"
  built=$(cd "$scratch/build" && find . -type f -perm -u+x -newer build.ninja \
    ! -path './CMakeFiles/*' | sort)
  what=$(what_in "$installed")
  log_lacks 'CMake Warning' "$configure_log" || fail "configure warned (above)"
  [ "$built" = ./encode_check ] || fail "it built more than the program: $(echo $built)"
  has_section "$installed" .symtab && has_section "$installed" .debug_info ||
    fail "the installed binary has lost its symbols or its debug info"
  [[ "$what" =~ $this_commit ]] || fail "the installed binary's what-string is '$what'"
  [ -f "$scratch/image/usr/share/doc/encode_check/LICENSE" ] || fail "no LICENSE installed"
  [ ! -e "$scratch/image/usr/share/doc/encode_check/licenses" ] &&
    grep -q "No Debian package holds .*libc.a ($work/toolchain/sysroot/" "$configure_log" ||
    fail "notices of the toolchain's own libraries were installed, or configure did not say" \
      "why not, naming the C library in the sysroot the build links from"
  ok "${offline[*]:-online}; its debug info kept; $what"
}
