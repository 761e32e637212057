#!/usr/bin/env bash
# The release check's fixtures and checks, one a run: what the device gets, and what a firmware
# build system gets, each built from the source tree's commit as its builder builds it. CTest
# names and runs them (tests/release/CMakeLists.txt: ctest -L release).
#   checks.sh SOURCE WORK NAME
# SOURCE is the checkout; WORK holds the shared fixtures (WORK/NAME, made by fixture_NAME and only
# read by the checks), a scratch folder for each check (WORK/checks/NAME, made anew at its start)
# and the builds' logs (WORK/logs). Every step counts: the first that fails ends the run, naming
# it. A build's output goes to its log, whose last lines a failed build shows. Needs what
# scripts/install-deps.sh test installs (the release preset's configure names what is missing).
set -Eeuo pipefail
shopt -s inherit_errexit
if [ $# -ne 3 ]; then
  echo "usage: checks.sh SOURCE WORK NAME" >&2
  exit 2
fi
source_tree=$(realpath "$1")
work=$(realpath -m "$2")
name=$3
trap 'echo "FAILED: $name: the step \"$BASH_COMMAND\" failed (line $LINENO)" >&2' ERR
commit=$(git -C "$source_tree" rev-parse HEAD)
logs=$work/logs
mkdir -p "$logs"

fail() {
  echo "FAILED: $name: $*" >&2
  exit 1
}
ok() { echo "ok: $name: $*"; }

# quietly LOG COMMAND...: runs COMMAND with its output in $logs/LOG.log; when it fails, shows the
# log's last lines and where the whole log is.
quietly() {
  local log=$logs/$1.log status=0
  shift
  "$@" >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    tail -n 30 "$log" >&2
    fail "$* (in ${PWD}) exited $status; its whole log: $log"
  fi
}

# clone FOLDER UMASK: clones the commit into FOLDER, every file made under UMASK.
clone() {
  rm -rf "$1"
  (
    umask "$2"
    git clone --quiet --no-checkout "$source_tree" "$1"
    git -C "$1" checkout --quiet "$commit"
  )
}

# export_to DIR: the commit as git archive exports it (the stamp filled in), unpacked into DIR.
export_to() {
  rm -rf "$1"
  mkdir -p "$1"
  git -C "$source_tree" archive "$commit" | tar -x -C "$1"
}

# build_device DIR LOG [CMAKE OPTION...]: configures DIR with the device preset and builds it,
# archive and all.
build_device() {
  local dir=$1 log=$2
  shift 2
  cd "$dir"
  quietly "$log-configure" cmake --preset device "$@"
  quietly "$log-build" cmake --build --preset device --target package
}

commit_in() { git -C "$1" -c user.name=check -c user.email=check@localhost commit --quiet "${@:2}"; }

# Offline where a network namespace can be had.
offline=()
if unshare --net true 2>/dev/null; then offline=(unshare --net); fi

# what_in FILE: the what-string a binary carries (once, though its debug info may hold it again).
what_in() { strings "$1" | grep -o '@(#) .*' | sort -u || true; }
# what_configured DIR: the what-string that configuring the tree at DIR (in build/device) wrote.
what_configured() { sed -n 's/.*"\(@(#) [^"]*\)"$/\1/p' "$1/build/device/generated/build_id.h"; }
# sections FILE: the names of a binary's sections, one a line.
sections() { readelf -W -S "$1" | sed -n 's/^ *\[ *[0-9]*\] \([^ ]*\) .*/\1/p'; }
has_section() { sections "$1" | grep -qx "$2"; }
# The what-string of this commit, as a pattern.
this_commit="^@\(#\) encode_check [0-9.]+ $commit$"

binary=build/device/encode_check
archive_name() { (cd "$1" && ls build/device/packages/encode_check-*-Linux-aarch64.tar.gz); }

# same_archives DIR_A DIR_B: whether the archive and its sum are the same bytes under both; names
# each that differs.
same_archives() {
  local status=0 artifact archive
  archive=$(archive_name "$1")
  for artifact in "$archive" "$archive.sha256"; do
    if ! cmp -s "$1/$artifact" "$2/$artifact"; then
      echo "  differs: $1/$artifact and $2/$artifact" >&2
      status=1
    fi
  done
  return "$status"
}

# ---- The fixtures: made once for every check that reads them.

# A clone built with the device preset's commands, and another in a folder of another name under
# another umask.
fixture_one() {
  clone "$work/one" 022
  umask 022
  build_device "$work/one" one
}
fixture_another() {
  clone "$work/another-clone" 077
  umask 077
  build_device "$work/another-clone" another
}

# A firmware's toolchain, as Yocto's SDK or Buildroot's host folder gives one: Debian's cross
# compiler and binutils copied into a folder of their own (GCC finds its parts relative to itself;
# hard links where the file system allows), named for another vendor, so that no package owns any
# of its files; and a sysroot of its own holding the C library's headers and libraries.
fixture_toolchain() {
  local root=$work/toolchain
  local toolchain=$root/toolchain sysroot=$root/sysroot tool part parts into
  rm -rf "$root"
  mkdir -p "$toolchain/bin" "$toolchain/aarch64-linux-gnu/include" "$sysroot/usr"
  # GCC's own folders, as the compiler names them: its libraries', and its programs' (cc1plus),
  # which Debian 12 keeps in the same folder under lib and Debian 13 under libexec. Each goes to
  # the same place under the toolchain as under /usr.
  parts=$(for part in "$(aarch64-linux-gnu-g++ -print-libgcc-file-name)" \
    "$(aarch64-linux-gnu-g++ -print-prog-name=cc1plus)"; do
    dirname "$(realpath -e "$part")"
  done | sort -u)
  for part in $parts; do
    into=$toolchain/$(dirname "${part#/usr/}")
    mkdir -p "$into"
    cp -al "$part" "$into/" 2>/dev/null || cp -a "$part" "$into/"
  done
  # The binutils are links into /usr/bin: copied as files.
  cp -rL /usr/aarch64-linux-gnu/bin "$toolchain/aarch64-linux-gnu/bin"
  cp -a /usr/aarch64-linux-gnu/include/c++ "$toolchain/aarch64-linux-gnu/include/"
  cp "$(realpath "$(command -v aarch64-linux-gnu-gcc)")" "$toolchain/bin/aarch64-oe-linux-gcc"
  cp "$(realpath "$(command -v aarch64-linux-gnu-g++)")" "$toolchain/bin/aarch64-oe-linux-g++"
  cp -a /usr/aarch64-linux-gnu "$sysroot/usr/"
  # At the places a sysroot has them; libc.so names its libraries by their paths under usr.
  ln -s aarch64-linux-gnu/include "$sysroot/usr/include"
  ln -s aarch64-linux-gnu/lib "$sysroot/usr/lib"
  for tool in ar nm objcopy objdump ranlib readelf strip; do
    ln -s "../aarch64-linux-gnu/bin/$tool" "$toolchain/bin/aarch64-oe-linux-$tool"
  done
  cat >"$root/their-toolchain.cmake" <<TOOLCHAIN
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_SYSROOT $sysroot)
set(CMAKE_C_COMPILER $toolchain/bin/aarch64-oe-linux-gcc)
set(CMAKE_CXX_COMPILER $toolchain/bin/aarch64-oe-linux-g++)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
TOOLCHAIN
  cat >"$root/buildroot-toolchain.cmake" <<TOOLCHAIN
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_SYSROOT $sysroot)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
TOOLCHAIN
}

# Checks that only read the fixtures after this: each clone still at the commit, its tracked files
# as they were.
fixture_unchanged() {
  local clone
  for clone in "$work/one" "$work/another-clone"; do
    [ "$(git -C "$clone" rev-parse HEAD)" = "$commit" ] || fail "$clone has moved from $commit"
    [ -z "$(git -C "$clone" status --porcelain --untracked-files=no)" ] ||
      fail "$clone has changed: $(git -C "$clone" status --porcelain --untracked-files=no)"
  done
  ok "both clones at $commit, unchanged"
}

# ---- Debian's tools as a maintainer runs them: the export with the minimal debian/ kept in
# tests/release/debian (two options of the project's own in its rules), built by
# dpkg-buildpackage as a plain user (nobody), offline, with CI=true as Salsa's runners set it.
# Each build lies in a folder of its own under /tmp that the plain user can reach whatever the
# build tree's parents allow, its path kept in $work/NAME.root; release.debian-clean removes it.

# debian_build NAME [DPKG-BUILDPACKAGE OPTION...]: the package built as above.
debian_build() {
  local name=$1 root src
  shift
  [ ! -f "$work/$name.root" ] || rm -rf "$(cat "$work/$name.root")"
  root=$(mktemp -d /tmp/encode_check-debian.XXXXXX)
  echo "$root" >"$work/$name.root"
  chmod 755 "$root"
  src=$root/encode-check-1.0.0
  export_to "$src"
  cp -r "$src/tests/release/debian" "$src/debian"
  chown -R 65534:65534 "$root"
  cd "$src"
  quietly "$name" as_nobody --offline "$root" dpkg-buildpackage -us -uc -b "$@"
  cp "$logs/$name.log" "$root/build.log"
  ok "built $(cd "$root" && ls ./*.deb | paste -sd ' ')"
}

# as_nobody [--offline] HOME COMMAND...: COMMAND as the plain user nobody, with a clean
# environment but for CI=true; --offline first takes the network away where that can be done.
as_nobody() {
  local network=()
  if [ "$1" = --offline ]; then
    network=("${offline[@]}")
    shift
  fi
  local home=$1
  shift
  "${network[@]}" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$home" LANG=C.UTF-8 CI=true \
    setpriv --reuid=65534 --regid=65534 --clear-groups "$@"
}

fixture_debian-native() { debian_build debian-native; }
fixture_debian-cross() { debian_build debian-cross -a arm64 -Pcross; }

debian_roots() { cat "$work/debian-native.root" "$work/debian-cross.root"; }

fixture_debian-clean() {
  local name
  for name in debian-native debian-cross; do
    [ ! -f "$work/$name.root" ] || rm -rf "$(cat "$work/$name.root")"
    rm -f "$work/$name.root"
  done
  ok "both package builds removed"
}

# ---- The checks. Each reads the fixtures and writes only into $scratch.

check_reproducible() {
  local archive
  archive=$(archive_name "$work/one")
  # The comparison sees a difference: a copy of one clone's artifacts with one byte changed.
  mkdir -p "$scratch/build/device/packages"
  cp "$work/one/$archive" "$work/one/$archive.sha256" "$scratch/build/device/packages/"
  printf '\x01' | dd of="$scratch/$archive" bs=1 seek=100 conv=notrunc status=none
  ! same_archives "$work/one" "$scratch" 2>/dev/null ||
    fail "the comparison does not see a byte changed in the archive"
  same_archives "$work/one" "$work/another-clone" || fail "the two clones built different archives"
  ok "same archive and sum from both clones" \
    "(sha256 $(sha256sum <"$work/one/$archive" | cut -c1-16)...); a changed byte is seen"
}

# The binary the archive holds, unpacked into $scratch/shipped.
shipped_binary() {
  local archive packed
  archive=$(archive_name "$work/one")
  packed=$(tar -tzf "$work/one/$archive" | grep '^[^/]*/bin/encode_check$') ||
    fail "the archive holds no bin/encode_check"
  tar -xOzf "$work/one/$archive" "$packed" >"$scratch/shipped"
  echo "$scratch/shipped"
}

check_static-pie() {
  local shipped headers
  shipped=$(shipped_binary)
  headers=$(readelf --file-header --program-headers --dynamic "$shipped")
  if ! grep -q 'Machine: *AArch64' <<<"$headers" || ! grep -q 'Type: *DYN' <<<"$headers" ||
    grep -q -e INTERP -e NEEDED <<<"$headers"; then
    grep -e Machine: -e Type: -e INTERP -e 'program interpreter' -e NEEDED <<<"$headers" >&2 || true
    fail "the archive's binary is not a static PIE for aarch64 (above)"
  fi
  ok "position-independent, no program interpreter, no needed library"
}

check_archive() {
  local archive listing shipped missing=() entry
  cd "$work/one"
  archive=$(archive_name .)
  listing=$(tar -tzf "$archive")
  shipped=$(shipped_binary)
  aarch64-linux-gnu-strip -o "$scratch/stripped" "$binary"
  ! has_section "$shipped" .symtab || fail "the archive's binary is not stripped"
  cmp -s "$shipped" "$scratch/stripped" || fail "the archive's binary is not the build's stripped"
  # What a shipper of the static C library must give with it, and this project's own licence.
  for entry in LICENSE README.md licenses/libc6-dev-arm64-cross.copyright licenses/LGPL-2.1 \
    licenses/GPL-3; do
    grep -q "^[^/]*/share/doc/encode_check/$entry\$" <<<"$listing" || missing+=("$entry")
  done
  [ ${#missing[@]} -eq 0 ] || fail "the archive lacks: ${missing[*]}; it holds:"$'\n'"$listing"
  (cd "$(dirname "$archive")" && sha256sum --quiet -c "$(basename "$archive").sha256") ||
    fail "sha256sum -c does not accept $archive.sha256"
  ok "the build's binary stripped, LICENSE, README, $(grep -c '/licenses/.' <<<"$listing")" \
    "licence files; sha256sum -c accepts its sum"
}

check_what-string() {
  local what
  what=$(what_in "$work/one/$binary")
  [[ "$what" =~ $this_commit ]] || fail "the binary's what-string is '$what', not that of $commit"
  ok "$what"
}

check_install() {
  cd "$work/one"
  quietly install-strip cmake --install build/device --strip --prefix "$scratch/stripped"
  quietly install-plain cmake --install build/device --prefix "$scratch/plain"
  ! has_section "$scratch/stripped/bin/encode_check" .symtab ||
    fail "cmake --install --strip left the symbols in"
  has_section "$scratch/plain/bin/encode_check" .symtab || fail "a plain install stripped it"
  [ -f "$scratch/plain/share/doc/encode_check/LICENSE" ] || fail "no LICENSE beside the README"
  ok "--strip strips, a plain install keeps the symbols; LICENSE installed"
}

check_new-commit() {
  local what
  clone "$scratch/clone" 022
  cd "$scratch/clone"
  quietly new-commit-configure cmake --preset device
  commit_in . --allow-empty -m "a new commit"
  quietly new-commit-build cmake --build --preset device
  what=$(what_in "$binary")
  [ "$(git rev-parse HEAD)" != "$commit" ] || fail "no new commit was made"
  [[ "$what" == *" $(git rev-parse HEAD)" ]] || fail "a plain build after a new commit carries '$what'"
  ok "$what"
}

check_dirty-tree() {
  clone "$scratch/clone" 022
  cd "$scratch/clone"
  echo "# a changed line" >>README.md
  quietly changed-tree-configure cmake --preset device
  [[ "$(what_configured .)" == *" $commit-dirty" ]] ||
    fail "a changed tree configures as '$(what_configured .)'"
  ok "$(what_configured .)"
}

check_symlinked-path() {
  clone "$scratch/clone" 022
  ln -s "$scratch/clone" "$scratch/linked"
  cd "$scratch/linked"
  quietly linked-configure cmake -S "$scratch/linked" -B "$scratch/linked/build/device" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$scratch/linked/cmake/aarch64-linux-gnu.cmake"
  [[ "$(what_configured "$scratch/linked")" == *" $commit" ]] ||
    fail "configured through a symlinked path as '$(what_configured "$scratch/linked")'"
  ok "configured through $scratch/linked as $commit"
}

# The export, unpacked inside a repository that has commits of its own, and built.
check_export() {
  local what
  git init --quiet "$scratch/outer"
  commit_in "$scratch/outer" --allow-empty -m "another project"
  export_to "$scratch/outer/encode_check"
  build_device "$scratch/outer/encode_check" export
  what=$(what_configured "$scratch/outer/encode_check")
  [[ "$what" =~ $this_commit ]] ||
    fail "an export by git archive, inside another repository, configures as '$what'"
  same_archives "$work/another-clone" "$scratch/outer/encode_check" ||
    fail "the export builds another archive than the clones"
  ok "configures as $commit and builds the clones' archive"
}

check_unstamped() {
  local what given=0123456789abcdef0123456789abcdef01234567
  export_to "$scratch/unstamped"
  git -C "$source_tree" show "$commit:cmake/archived_commit.txt" \
    >"$scratch/unstamped/cmake/archived_commit.txt"
  cd "$scratch/unstamped"
  quietly unstamped-configure cmake --preset device
  what=$(what_configured .)
  [[ "$what" =~ ^@\(#\)\ encode_check\ [0-9.]+\ unknown$ ]] ||
    fail "a tree without the export's stamp configures as '$what'"
  quietly given-configure cmake --preset device -DENCODE_CHECK_COMMIT=$given
  what=$(what_configured .)
  [[ "$what" == *" $given" ]] ||
    fail "a tree without the stamp, given -DENCODE_CHECK_COMMIT=$given, configures as '$what'"
  ok "unknown, or the builder's -DENCODE_CHECK_COMMIT"
}

# The export as git-buildpackage keeps it: the root of a repository of its own, whose commit is the
# packaging's, not the exported one.
check_stamped-in-a-repository() {
  local what
  export_to "$scratch/packaging"
  git init --quiet "$scratch/packaging"
  git -C "$scratch/packaging" add -A
  commit_in "$scratch/packaging" -m "the packaging's own commit"
  cd "$scratch/packaging"
  quietly packaging-configure cmake --preset device
  what=$(what_configured .)
  [[ "$what" =~ $this_commit ]] ||
    fail "an export at the root of a repository of its own configures as '$what', not as its stamp"
  ok "configures as its stamp, $commit, not as $(git rev-parse HEAD)"
}

# A commit the builder gives is taken over the one a checkout says, without a warning.
check_given-commit() {
  local what given=0123456789abcdef0123456789abcdef01234567
  clone "$scratch/clone" 022
  cd "$scratch/clone"
  quietly given-over-checkout-configure cmake --preset device -DENCODE_CHECK_COMMIT=$given
  what=$(what_configured .)
  [[ "$what" == *" $given" ]] || fail "a checkout given -DENCODE_CHECK_COMMIT=$given says '$what'"
  ! grep -q 'CMake Warning' "$logs/given-over-checkout-configure.log" ||
    fail "configure warned: $(grep -A3 'CMake Warning' "$logs/given-over-checkout-configure.log")"
  ok "the given $given, without a warning"
}

# integrator_build NAME CONFIGURE-OPTION...: the export, configured as a firmware build system
# configures it (with CFLAGS, CXXFLAGS and LDFLAGS from the environment), built offline, and
# installed into $scratch/image with DESTDIR under /usr.
integrator_build() {
  local log=$1
  shift
  export_to "$scratch/src"
  cd "$scratch/src"
  quietly "$log-configure" "${offline[@]}" cmake -S . -B "$scratch/build" -G Ninja \
    -DCMAKE_INSTALL_PREFIX=/usr "$@"
  quietly "$log-build" "${offline[@]}" cmake --build "$scratch/build"
  DESTDIR="$scratch/image" quietly "$log-install" cmake --install "$scratch/build"
}

check_yocto() {
  local src=$scratch/src installed=$scratch/image/usr/bin/encode_check built what
  CFLAGS="-O2 -g -ffile-prefix-map=$src=/usr/src/debug/encode-check" \
    CXXFLAGS="-O2 -g -ffile-prefix-map=$src=/usr/src/debug/encode-check" \
    LDFLAGS="-Wl,-O1 -Wl,--hash-style=gnu -Wl,--as-needed" \
    integrator_build yocto -DCMAKE_TOOLCHAIN_FILE="$work/toolchain/their-toolchain.cmake"
  built=$(cd "$scratch/build" && find . -type f -perm -u+x -newer build.ninja \
    ! -path './CMakeFiles/*' | sort)
  what=$(what_in "$installed")
  if grep -q 'CMake Warning' "$logs/yocto-configure.log"; then
    grep -A5 'CMake Warning' "$logs/yocto-configure.log" >&2
    fail "configure warned (above)"
  fi
  [ "$built" = ./encode_check ] || fail "it built more than the program: $(echo $built)"
  has_section "$installed" .symtab && has_section "$installed" .debug_info ||
    fail "the installed binary has lost its symbols or its debug info"
  [[ "$what" =~ $this_commit ]] || fail "the installed binary's what-string is '$what'"
  [ -f "$scratch/image/usr/share/doc/encode_check/LICENSE" ] || fail "no LICENSE installed"
  [ ! -e "$scratch/image/usr/share/doc/encode_check/licenses" ] &&
    grep -q "No Debian package holds .*libc.a ($work/toolchain/sysroot/" \
      "$logs/yocto-configure.log" ||
    fail "notices of the toolchain's own libraries were installed, or configure did not say" \
      "why not, naming the C library in the sysroot the build links from"
  ok "${offline[*]:-online}; its debug info kept; $what"
}

check_buildroot() {
  local installed=$scratch/image/usr/bin/encode_check
  local licences=$scratch/image/usr/share/doc/encode_check/licenses
  CFLAGS="-O2 -g" CXXFLAGS="-O2 -g" integrator_build buildroot \
    -DCMAKE_TOOLCHAIN_FILE="$work/toolchain/buildroot-toolchain.cmake" -DCMAKE_BUILD_TYPE=Release
  if grep -q 'CMake Warning' "$logs/buildroot-configure.log"; then
    grep -A5 'CMake Warning' "$logs/buildroot-configure.log" >&2
    fail "configure warned (above)"
  fi
  has_section "$installed" .debug_info || fail "the builder's -g was lost: no debug info"
  [ -f "$licences/libc6-dev-arm64-cross.copyright" ] ||
    fail "the notices of Debian's libraries were not installed"
  ok "its debug info kept; $(ls "$licences" | wc -l) licence files installed"
}

# lintian on both builds, as the plain user: no error and no warning.
check_debian-lintian() {
  local root
  for root in $(debian_roots); do
    # From a folder the plain user may enter: the test's own may lie under a closed one (/root).
    cd "$root"
    as_nobody "$root" lintian --fail-on error,warning "$root"/*.changes ||
      fail "lintian found errors or warnings (above) in $root"
  done
  ok "no error or warning in either build"
}

# blhc on both build logs: every compile and link with Debian's hardening flags, -pie included.
check_debian-blhc() {
  local root
  for root in $(debian_roots); do
    blhc "$root/build.log" || fail "blhc found flags missing (above) in $root/build.log"
  done
  ok "every compile and link of both builds had Debian's flags"
}

# hardening-check on each package's binary: the protections that Debian's flags give on every
# release and architecture must be there. Control flow integrity and branch protection need every
# linked object built for them, and Debian's C library's start files are not (Debian 12's Scrt1.o
# and crti.o carry no IBT or SHSTK note, so no program linked there has them); stack clash
# protection hardening-check cannot tell in this code. Those it prints, and are not required.
check_debian-hardening() {
  local root deb arch report feature
  for root in $(debian_roots); do
    for deb in "$root"/encode-check_*.deb; do
      arch=$(dpkg-deb -f "$deb" Architecture)
      rm -rf "$scratch/$arch"
      dpkg-deb -x "$deb" "$scratch/$arch"
      report=$(hardening-check "$scratch/$arch/usr/bin/encode_check" || true)
      echo "$report"
      for feature in "Position Independent Executable" "Stack protected" \
        "Fortify Source functions" "Read-only relocations" "Immediate binding"; do
        grep -q "^ $feature: yes" <<<"$report" || fail "the $arch binary lacks: $feature"
      done
    done
  done
  ok "both packages' binaries: PIE, stack protector, fortified functions, RELRO, bind now"
}

check_dynamic() {
  local needed
  export_to "$scratch/dynamic"
  cd "$scratch/dynamic"
  quietly dynamic-configure cmake --preset device -DENCODE_CHECK_STATIC=OFF
  quietly dynamic-build cmake --build --preset device
  quietly dynamic-install cmake --install build/device --prefix "$scratch/installed"
  needed=$(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | paste -sd ' ')
  [[ " $needed " == *" libstdc++.so.6 "* && " $needed " == *" libc.so.6 "* ]] ||
    fail "it needs '$needed', not libstdc++.so.6 and libc.so.6"
  readelf -l "$binary" | grep -q 'program interpreter' || fail "it has no program interpreter"
  [ ! -e "$scratch/installed/share/doc/encode_check/licenses" ] ||
    fail "it installs licences of libraries it does not carry"
  ok "needs $needed"
}

if declare -F "fixture_$name" >/dev/null; then
  "fixture_$name"
elif declare -F "check_$name" >/dev/null; then
  scratch=$work/checks/$name
  rm -rf "$scratch"
  mkdir -p "$scratch"
  "check_$name"
else
  echo "no fixture or check named $name" >&2
  exit 2
fi
