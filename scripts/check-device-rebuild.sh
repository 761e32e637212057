#!/usr/bin/env bash
# The release check: what the device gets, and what a firmware build system gets, each built from
# this checkout's commit as its builder builds it. Every check has a name and says what it proves
# (--list shows them); each build is made once, when the first check that needs it runs, so a
# check run alone builds only what it needs.
#   check-device-rebuild.sh              every check
#   check-device-rebuild.sh NAME...      those checks alone
#   check-device-rebuild.sh --list       the names, each with what it proves
# Prints a line a check ("ok: NAME: ..." or "FAILED: NAME: ..."), then the count of failures and,
# last, "failed checks: NAME..." when any failed. Each build's output goes to a log in
# build/release-check, of which a failed build shows the last lines. Needs what install-deps.sh
# device installs (git, the cross compiler), and binutils' readelf and strings.
set -euo pipefail
cd "$(dirname "$0")/.."

names=()
declare -A proves
# check NAME WHAT-IT-PROVES: registers check_NAME, in the order they run.
check() {
  names+=("$1")
  proves[$1]=$2
}
check reproducible "two clones in folders of different names, built under different umasks \
(022, 077), give the same archive and sum; the comparison sees a byte changed"
check static-pie "the archive's binary is a static PIE for aarch64: no program interpreter, no \
needed library"
check archive "the archive holds the build's binary stripped, README, LICENSE and the licences \
of the libraries linked in, and a .sha256 that sha256sum -c accepts"
check what-string "the binary carries the what-string of the commit"
check install "cmake --install --strip installs the binary stripped, a plain install as it was \
built, symbols and all, with LICENSE beside the README"
check new-commit "a new commit reaches a plain rebuild's what-string"
check dirty-tree "a changed tracked file configures as <commit>-dirty"
check symlinked-path "a checkout reached through a symlinked path configures as its commit"
check export "an export by git archive, inside another repository, configures as its commit and \
builds the same archive as the clones"
check unstamped "a tree without the export's stamp configures as unknown, or as the commit the \
builder gives"
check yocto "built as Yocto's cmake class builds it, from the export, offline: a toolchain file \
of its own with a sysroot and a compiler that no package owns, -O2 -g with a file prefix map, no \
build type, DESTDIR install into /usr: the program alone, not stripped, its debug info and the \
commit's what-string in, LICENSE beside it, no notice of the toolchain's libraries, and a \
configure without a warning"
check buildroot "built as Buildroot's cmake-package builds it for a debug image: Debian's cross \
compiler with a sysroot of its own, CMAKE_BUILD_TYPE=Release and -g, DESTDIR install: the debug \
info kept, and the notices of Debian's libraries installed as in the release"
check dynamic "with ENCODE_CHECK_STATIC=OFF it links as the toolchain links any C++ program: it \
needs libstdc++.so.6 and libc.so.6, and carries no licence of them"

usage="usage: bash scripts/check-device-rebuild.sh [--list | NAME...]"
selected=("$@")
if [ "${1:-}" = --list ]; then
  for name in "${names[@]}"; do printf '%-15s %s\n' "$name" "${proves[$name]}"; done
  exit 0
elif [ $# -eq 0 ]; then
  selected=("${names[@]}")
fi
for name in "${selected[@]}"; do
  if [ -z "${proves[$name]:-}" ]; then
    echo "unknown check: $name" >&2
    echo "$usage" >&2
    exit 2
  fi
done

commit=$(git rev-parse HEAD)
source_tree=$PWD
logs=$PWD/build/release-check
rm -rf "$logs"
mkdir -p "$logs"
work=
trap '[ -z "$work" ] || rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
work=$(mktemp -d)

current=  # the check that is running
ok() { echo "ok: $current: $*"; }
bad() { echo "FAILED: $current: $*" >&2; }

# quietly NAME COMMAND...: runs COMMAND with its output in $logs/NAME.log. When it fails, shows
# the log's last lines and where the whole log is, and returns 1.
quietly() {
  local log=$logs/$1.log
  shift
  if ! "$@" >"$log" 2>&1; then
    tail -n 30 "$log" >&2
    # Its folder is a scratch one, removed on the way out: the log is what stays.
    bad "$* (in the folder ${PWD##*/}) failed; its whole log: $log"
    return 1
  fi
}

# need THING: makes THING (make_THING) the first time a check needs it. Returns 1 when it could
# not be made, then or before.
declare -A made
need() {
  case "${made[$1]:-}" in
    yes) return 0 ;;
    no)
      bad "$1 could not be made (above)"
      return 1
      ;;
  esac
  if "make_$1"; then
    made[$1]=yes
  else
    made[$1]=no
    return 1
  fi
}

# clone FOLDER UMASK: clones the commit into $work/FOLDER, every file made under UMASK.
clone() {
  (umask "$2" && git clone --quiet --no-checkout "$source_tree" "$work/$1" &&
    git -C "$work/$1" checkout --quiet "$commit")
}

# clone_and_build FOLDER UMASK: a clone, built with the device preset's commands, archive and all.
clone_and_build() {
  clone "$1" "$2" && (
    umask "$2"
    cd "$work/$1" &&
      quietly "$1-configure" cmake --preset device &&
      quietly "$1-build" cmake --build --preset device --target package
  )
}

# export_to DIR: the commit as git archive exports it (the stamp filled in), unpacked into DIR.
export_to() { mkdir -p "$1" && git archive "$commit" | tar -x -C "$1"; }

make_one() { clone_and_build one 022; }
make_another() { clone_and_build another-clone 077; }
make_changing() { clone changing 022; }
# The export, unpacked inside a repository that has commits of its own, and built.
make_export() {
  git init --quiet "$work/outer" &&
    git -C "$work/outer" -c user.name=check -c user.email=check@localhost commit --quiet \
      --allow-empty -m "another project" &&
    export_to "$work/outer/encode_check" &&
    (cd "$work/outer/encode_check" &&
      quietly export-configure cmake --preset device &&
      quietly export-build cmake --build --preset device --target package)
}

# A firmware's toolchain, as Yocto's SDK or Buildroot's host folder gives one: Debian's cross
# compiler and binutils copied into a folder of their own (GCC finds its parts relative to itself;
# hard links where the file system allows), named for another vendor, so that no package owns any
# of its files; and a sysroot of its own holding the C library's headers and libraries.
make_toolchain() {
  local toolchain=$work/toolchain sysroot=$work/sysroot tool part parts into
  mkdir -p "$toolchain/bin" "$toolchain/aarch64-linux-gnu/include" "$sysroot/usr" || return 1
  # GCC's own folders, as the compiler names them: its libraries', and its programs' (cc1plus),
  # which Debian 12 keeps in the same folder under lib and Debian 13 under libexec. Each goes to
  # the same place under the toolchain as under /usr.
  parts=$(for part in "$(aarch64-linux-gnu-g++ -print-libgcc-file-name)" \
    "$(aarch64-linux-gnu-g++ -print-prog-name=cc1plus)"; do
    dirname "$(realpath -e "$part")" || exit 1
  done | sort -u) || return 1
  for part in $parts; do
    into=$toolchain/$(dirname "${part#/usr/}")
    mkdir -p "$into" && { cp -al "$part" "$into/" 2>/dev/null || cp -a "$part" "$into/"; } ||
      return 1
  done
  # The binutils are links into /usr/bin: copied as files.
  cp -rL /usr/aarch64-linux-gnu/bin "$toolchain/aarch64-linux-gnu/bin" &&
    cp -a /usr/aarch64-linux-gnu/include/c++ "$toolchain/aarch64-linux-gnu/include/" &&
    cp "$(realpath "$(command -v aarch64-linux-gnu-gcc)")" "$toolchain/bin/aarch64-oe-linux-gcc" &&
    cp "$(realpath "$(command -v aarch64-linux-gnu-g++)")" "$toolchain/bin/aarch64-oe-linux-g++" &&
    cp -a /usr/aarch64-linux-gnu "$sysroot/usr/" || return 1
  # At the places a sysroot has them; libc.so names its libraries by their paths under usr.
  ln -s aarch64-linux-gnu/include "$sysroot/usr/include" &&
    ln -s aarch64-linux-gnu/lib "$sysroot/usr/lib" || return 1
  for tool in ar nm objcopy objdump ranlib readelf strip; do
    ln -s "../aarch64-linux-gnu/bin/$tool" "$toolchain/bin/aarch64-oe-linux-$tool" || return 1
  done
  cat >"$work/their-toolchain.cmake" <<TOOLCHAIN
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_SYSROOT $sysroot)
set(CMAKE_C_COMPILER $toolchain/bin/aarch64-oe-linux-gcc)
set(CMAKE_CXX_COMPILER $toolchain/bin/aarch64-oe-linux-g++)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
TOOLCHAIN
}

# Offline where a network namespace can be had.
offline=()
if unshare --net true 2>/dev/null; then offline=(unshare --net); fi

# what_in FILE: the what-string a binary carries (once, though its debug info may hold it again).
what_in() { strings "$1" | grep -o '@(#) .*' | sort -u || true; }
# what_configured DIR: the what-string that configuring the tree at DIR (in build/device) wrote.
what_configured() { sed -n 's/.*"\(@(#) [^"]*\)"$/\1/p' "$1/build/device/generated/build_id.h"; }
# sections FILE: the names of a binary's sections, one a line.
sections() { readelf -W -S "$1" | sed -n 's/^ *\[ *[0-9]*\] \([^ ]*\) .*/\1/p'; }

binary=build/device/encode_check
archive_name() { (cd "$1" && ls build/device/packages/encode_check-*-Linux-aarch64.tar.gz); }

# same_archives DIR_A DIR_B: whether the archive and its sum are the same bytes under both; names
# each that differs.
same_archives() {
  local status=0 artifact archive
  archive=$(archive_name "$1") || return 1
  for artifact in "$archive" "$archive.sha256"; do
    if ! cmp -s "$1/$artifact" "$2/$artifact"; then
      echo "  differs: $1/$artifact and $2/$artifact" >&2
      status=1
    fi
  done
  return "$status"
}

check_reproducible() {
  need one && need another || return 1
  local archive
  archive=$(archive_name "$work/one")
  # The comparison sees a difference: a copy of one clone's artifacts with one byte changed.
  mkdir -p "$work/seeded/build/device/packages"
  cp "$work/one/$archive" "$work/one/$archive.sha256" "$work/seeded/build/device/packages/"
  printf '\x01' | dd of="$work/seeded/$archive" bs=1 seek=100 conv=notrunc status=none
  if same_archives "$work/one" "$work/seeded" 2>/dev/null; then
    bad "the comparison does not see a byte changed in the archive"
    return 1
  fi
  if ! same_archives "$work/one" "$work/another-clone"; then
    bad "the two clones built different archives"
    return 1
  fi
  ok "same archive and sum from both clones" \
    "(sha256 $(sha256sum <"$work/one/$archive" | cut -c1-16)...); a changed byte is seen"
}

# The binary the archive holds, unpacked into $work/shipped.
shipped_binary() {
  local archive packed
  archive=$(archive_name "$work/one") || return 1
  packed=$(tar -tzf "$work/one/$archive" | grep '^[^/]*/bin/encode_check$') || return 1
  tar -xOzf "$work/one/$archive" "$packed" >"$work/shipped"
  echo "$work/shipped"
}

check_static-pie() {
  need one || return 1
  local shipped headers
  shipped=$(shipped_binary) || {
    bad "the archive holds no bin/encode_check"
    return 1
  }
  headers=$(readelf --file-header --program-headers --dynamic "$shipped")
  if grep -q 'Machine: *AArch64' <<<"$headers" && grep -q 'Type: *DYN' <<<"$headers" &&
    ! grep -q -e INTERP -e NEEDED <<<"$headers"; then
    ok "position-independent, no program interpreter, no needed library"
  else
    bad "the archive's binary is not a static PIE for aarch64:"
    grep -e Machine: -e Type: -e INTERP -e 'program interpreter' -e NEEDED <<<"$headers" >&2
    return 1
  fi
}

check_archive() {
  need one || return 1
  cd "$work/one"
  local archive listing shipped missing=() entry
  archive=$(archive_name .)
  listing=$(tar -tzf "$archive")
  shipped=$(shipped_binary) || {
    bad "the archive holds no bin/encode_check"
    return 1
  }
  aarch64-linux-gnu-strip -o "$work/stripped" "$binary"
  if sections "$shipped" | grep -q -e '^\.symtab$' -e '^\.debug'; then
    bad "the archive's binary is not stripped"
    return 1
  elif ! cmp -s "$shipped" "$work/stripped"; then
    bad "the archive's binary is not the build's binary stripped"
    return 1
  fi
  # What a shipper of the static C library must give with it, and this project's own licence.
  for entry in LICENSE README.md licenses/libc6-dev-arm64-cross.copyright licenses/LGPL-2.1 \
    licenses/GPL-3; do
    grep -q "^[^/]*/share/doc/encode_check/$entry\$" <<<"$listing" || missing+=("$entry")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    bad "the archive lacks: ${missing[*]}"
    echo "$listing" >&2
    return 1
  fi
  if ! (cd "$(dirname "$archive")" && sha256sum --quiet -c "$(basename "$archive").sha256"); then
    bad "sha256sum -c does not accept $archive.sha256"
    return 1
  fi
  ok "the build's binary stripped, LICENSE, README, $(grep -c '/licenses/.' <<<"$listing")" \
    "licence files; sha256sum -c accepts its sum"
}

check_what-string() {
  need one || return 1
  local what
  what=$(what_in "$work/one/$binary")
  if [[ "$what" =~ ^@\(#\)\ encode_check\ [0-9.]+\ $commit$ ]]; then
    ok "$what"
  else
    bad "the binary's what-string is '$what', not that of commit $commit"
    return 1
  fi
}

check_install() {
  need one || return 1
  cd "$work/one"
  quietly install-strip cmake --install build/device --strip --prefix "$work/stripped-install" &&
    quietly install-plain cmake --install build/device --prefix "$work/plain-install" || return 1
  if sections "$work/stripped-install/bin/encode_check" | grep -q '^\.symtab$'; then
    bad "cmake --install --strip left the symbols in"
  elif ! sections "$work/plain-install/bin/encode_check" | grep -q '^\.symtab$'; then
    bad "a plain install stripped the binary"
  elif [ ! -f "$work/plain-install/share/doc/encode_check/LICENSE" ]; then
    bad "no LICENSE beside the README"
  else
    ok "--strip strips, a plain install keeps the symbols; LICENSE installed"
    return 0
  fi
  return 1
}

check_new-commit() {
  need changing || return 1
  cd "$work/changing"
  quietly new-commit-configure cmake --preset device || return 1
  git -c user.name=check -c user.email=check@localhost commit --quiet --allow-empty -m "a new commit"
  quietly new-commit-build cmake --build --preset device || return 1
  local what
  what=$(what_in "$binary")
  if [[ "$what" == *" $(git rev-parse HEAD)" ]]; then
    ok "$what"
  else
    bad "a plain build after a new commit carries '$what'"
    return 1
  fi
}

check_dirty-tree() {
  need changing || return 1
  cd "$work/changing"
  echo "# a changed line" >>README.md
  quietly changed-tree-configure cmake --preset device || return 1
  git checkout --quiet README.md
  if [[ "$(what_configured .)" == *" $(git rev-parse HEAD)-dirty" ]]; then
    ok "$(what_configured .)"
  else
    bad "a changed tree configures as '$(what_configured .)'"
    return 1
  fi
}

check_symlinked-path() {
  need changing || return 1
  ln -s "$work/changing" "$work/linked"
  cd "$work/linked"
  quietly linked-configure cmake -S "$work/linked" -B "$work/linked/build/device" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$work/linked/cmake/aarch64-linux-gnu.cmake" || return 1
  if [[ "$(what_configured "$work/linked")" == *" $(git rev-parse HEAD)" ]]; then
    ok "configured through $work/linked as $(git rev-parse HEAD)"
  else
    bad "configured through a symlinked path as '$(what_configured "$work/linked")'"
    return 1
  fi
}

check_export() {
  need export && need another || return 1
  local what
  what=$(what_configured "$work/outer/encode_check")
  if [[ ! "$what" =~ ^@\(#\)\ encode_check\ [0-9.]+\ $commit$ ]]; then
    bad "an export by git archive, inside another repository, configures as '$what'"
  elif ! same_archives "$work/another-clone" "$work/outer/encode_check"; then
    bad "the export builds another archive than the clones"
  else
    ok "configures as $commit and builds the clones' archive"
    return 0
  fi
  return 1
}

check_unstamped() {
  local unstamped=$work/unstamped what given=0123456789abcdef0123456789abcdef01234567
  export_to "$unstamped"
  git show "$commit:cmake/archived_commit.txt" >"$unstamped/cmake/archived_commit.txt"
  cd "$unstamped"
  quietly unstamped-configure cmake --preset device || return 1
  what=$(what_configured .)
  if [[ ! "$what" =~ ^@\(#\)\ encode_check\ [0-9.]+\ unknown$ ]]; then
    bad "a tree without the export's stamp configures as '$what'"
    return 1
  fi
  quietly given-configure cmake --preset device -DENCODE_CHECK_COMMIT=$given || return 1
  what=$(what_configured .)
  if [[ "$what" == *" $given" ]]; then
    ok "unknown, or the builder's -DENCODE_CHECK_COMMIT"
  else
    bad "a tree without the stamp, given -DENCODE_CHECK_COMMIT=$given, configures as '$what'"
    return 1
  fi
}

# integrator_build NAME CONFIGURE-OPTION...: the export, configured as a firmware build system
# configures it (with CFLAGS, CXXFLAGS and LDFLAGS from the environment), built offline, and
# installed into $work/NAME-image with DESTDIR under /usr.
integrator_build() {
  local name=$1
  shift
  export_to "$work/$name-src" &&
    cd "$work/$name-src" &&
    quietly "$name-configure" "${offline[@]}" cmake -S . -B "$work/$name-build" -G Ninja \
      -DCMAKE_INSTALL_PREFIX=/usr "$@" &&
    quietly "$name-build" "${offline[@]}" cmake --build "$work/$name-build" &&
    DESTDIR="$work/$name-image" quietly "$name-install" cmake --install "$work/$name-build"
}

check_yocto() {
  need toolchain || return 1
  local src=$work/yocto-src installed=$work/yocto-image/usr/bin/encode_check built what
  CFLAGS="-O2 -g -ffile-prefix-map=$src=/usr/src/debug/encode-check" \
    CXXFLAGS="-O2 -g -ffile-prefix-map=$src=/usr/src/debug/encode-check" \
    LDFLAGS="-Wl,-O1 -Wl,--hash-style=gnu -Wl,--as-needed" \
    integrator_build yocto -DCMAKE_TOOLCHAIN_FILE="$work/their-toolchain.cmake" || return 1
  built=$(cd "$work/yocto-build" && find . -type f -perm -u+x -newer build.ninja \
    ! -path './CMakeFiles/*' | sort)
  what=$(what_in "$installed")
  if grep -q 'CMake Warning' "$logs/yocto-configure.log"; then
    bad "configure warned:"
    grep -A5 'CMake Warning' "$logs/yocto-configure.log" >&2
  elif [ "$built" != ./encode_check ]; then
    bad "it built more than the program: $(echo $built)"
  elif ! sections "$installed" | grep -q '^\.symtab$' ||
    ! sections "$installed" | grep -q '^\.debug_info$'; then
    bad "the installed binary has lost its symbols or its debug info"
  elif [[ ! "$what" =~ ^@\(#\)\ encode_check\ [0-9.]+\ $commit$ ]]; then
    bad "the installed binary's what-string is '$what'"
  elif [ ! -f "$work/yocto-image/usr/share/doc/encode_check/LICENSE" ]; then
    bad "no LICENSE installed"
  elif [ -e "$work/yocto-image/usr/share/doc/encode_check/licenses" ] ||
    ! grep -q "No Debian package holds .*libc.a ($work/sysroot/" "$logs/yocto-configure.log"; then
    bad "notices of the toolchain's own libraries were installed, or configure did not say why" \
      "not, naming the C library in the sysroot the build links from"
  else
    ok "${offline[*]:-online}; its debug info kept; $what"
    return 0
  fi
  return 1
}

check_buildroot() {
  need toolchain || return 1
  local installed=$work/buildroot-image/usr/bin/encode_check
  cat >"$work/buildroot-toolchain.cmake" <<TOOLCHAIN
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_SYSROOT $work/sysroot)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
TOOLCHAIN
  CFLAGS="-O2 -g" CXXFLAGS="-O2 -g" integrator_build buildroot \
    -DCMAKE_TOOLCHAIN_FILE="$work/buildroot-toolchain.cmake" -DCMAKE_BUILD_TYPE=Release ||
    return 1
  if grep -q 'CMake Warning' "$logs/buildroot-configure.log"; then
    bad "configure warned:"
    grep -A5 'CMake Warning' "$logs/buildroot-configure.log" >&2
  elif ! sections "$installed" | grep -q '^\.debug_info$'; then
    bad "the builder's -g was lost: no debug info in the installed binary"
  elif [ ! -f "$work/buildroot-image/usr/share/doc/encode_check/licenses/libc6-dev-arm64-cross.copyright" ]; then
    bad "the notices of Debian's libraries were not installed"
  else
    ok "its debug info kept; $(ls "$work/buildroot-image/usr/share/doc/encode_check/licenses" |
      wc -l) licence files installed"
    return 0
  fi
  return 1
}

check_dynamic() {
  export_to "$work/dynamic"
  cd "$work/dynamic"
  quietly dynamic-configure cmake --preset device -DENCODE_CHECK_STATIC=OFF &&
    quietly dynamic-build cmake --build --preset device &&
    quietly dynamic-install cmake --install build/device --prefix "$work/dynamic-install" ||
    return 1
  local needed
  needed=$(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | paste -sd ' ')
  if [[ " $needed " != *" libstdc++.so.6 "* || " $needed " != *" libc.so.6 "* ]]; then
    bad "it needs '$needed', not libstdc++.so.6 and libc.so.6"
  elif ! readelf -l "$binary" | grep -q 'program interpreter'; then
    bad "it has no program interpreter"
  elif [ -e "$work/dynamic-install/share/doc/encode_check/licenses" ]; then
    bad "it installs licences of libraries it does not carry"
  else
    ok "needs $needed"
    return 0
  fi
  return 1
}

failed=()
for current in "${selected[@]}"; do
  # Run in this shell, so that what a check makes (need) serves the checks after it; each starts
  # in the source tree, whatever folder the last one ended in.
  if ! "check_$current"; then
    failed+=("$current")
  fi
  cd "$source_tree"
done

echo "${#failed[@]} failed"
if [ ${#failed[@]} -gt 0 ]; then
  echo "failed checks: ${failed[*]}"
  exit 1
fi
