# Built as Buildroot's cmake-package builds it for a debug image: Debian's cross compiler with a
# sysroot of its own, CMAKE_BUILD_TYPE=Release and -g, DESTDIR install: the debug info kept, and
# the notices of Debian's libraries installed as in the release.
# fixtures: toolchain
check() {
  local installed=$scratch/image/usr/bin/encode_check
  local licences=$scratch/image/usr/share/doc/encode_check/licenses
  CFLAGS="-O2 -g" CXXFLAGS="-O2 -g" integrator_build \
    -DCMAKE_TOOLCHAIN_FILE="$work/toolchain/buildroot-toolchain.cmake" -DCMAKE_BUILD_TYPE=Release
  log_lacks 'CMake Warning' "$configure_log" || fail "configure warned (above)"
  has_section "$installed" .debug_info || fail "the builder's -g was lost: no debug info"
  [ -f "$licences/libc6-dev-arm64-cross.copyright" ] ||
    fail "the notices of Debian's libraries were not installed"
  ok "its debug info kept; $(ls "$licences" | wc -l) licence files installed"
}
