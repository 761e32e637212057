# The release check's infrastructure, sourced by run.sh: the unit's setting (start_unit), how a
# step is run and judged, the builds that fixtures and checks share, and the guards that keep a
# check from passing on nothing: a negative requires the file it reads (lacks_section,
# log_lacks), and a list a check walks is required, not found (require_debian_build).

# start_unit SOURCE WORK NAME: the unit's source tree, commit, work folder and logs.
start_unit() {
  source_tree=$(realpath -e -- "$1")
  work=$(realpath -m -- "$2")
  name=$3
  trap 'echo "FAILED: $name: the step \"$BASH_COMMAND\" failed (line $LINENO)" >&2' ERR
  commit=$(git -C "$source_tree" rev-parse HEAD)
  # The what-string of this commit, as a pattern.
  this_commit="^@\(#\) encode_check [0-9.]+ $commit$"
  logs=$work/logs/$name
  rm -rf "$logs"
  mkdir -p "$logs"
}

# Only absolute folders on PATH: an empty or relative entry would run what lies in whatever
# folder a step stands in.
only_absolute_path() {
  local entry entries kept=
  IFS=: read -ra entries <<<"$PATH"
  for entry in "${entries[@]}"; do
    [[ "$entry" != /* ]] || kept+=${kept:+:}$entry
  done
  PATH=$kept
}
only_absolute_path
source "$release_dir/../private_tmp.sh"
source "$release_dir/../own_user.sh"

fail() {
  echo "FAILED: $name: $*" >&2
  exit 1
}
ok() { echo "ok: $name: $*"; }

# quietly COMMAND...: runs COMMAND with its output in the unit's next log, $logs/N.log (its first
# line the command), which it leaves in last_log; when COMMAND fails, shows the log's last lines
# and where the whole log is.
log_count=0
quietly() {
  local status=0
  log_count=$((log_count + 1))
  last_log=$logs/$log_count.log
  printf '$ %s\n' "$*" >"$last_log"
  "$@" >>"$last_log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    tail -n 30 "$last_log" >&2
    fail "$* (in ${PWD}) exited $status; its whole log: $last_log"
  fi
}

# require_file FILE: fails unless FILE is there; a negative about a file comes after it.
require_file() { [ -f "$1" ] || fail "$1 is not there"; }
# log_lacks PATTERN LOG: whether LOG, which must be there, has no line matching PATTERN (grep -E);
# shows what it found when it has.
log_lacks() {
  require_file "$2"
  ! grep -E -A5 "$1" "$2" >&2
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

# export_unstamped DIR: the export, with the stamp file as the commit holds it (git's placeholders),
# as a tree copied without git is: it cannot tell its commit.
export_unstamped() {
  export_to "$1"
  git -C "$source_tree" show "$commit:cmake/archived_commit.txt" >"$1/cmake/archived_commit.txt"
}

# build_device DIR [CMAKE OPTION...]: configures DIR with the device preset and builds it, archive
# and all.
build_device() {
  local dir=$1
  shift
  cd "$dir"
  quietly cmake --preset device "$@"
  quietly cmake --build --preset device --target package
}

# require_unchanged CLONE: fails unless the clone, which must be there, is at the commit with its
# tracked files as they were.
require_unchanged() {
  [ -d "$1/.git" ] || fail "$1 is not there"
  [ "$(git -C "$1" rev-parse HEAD)" = "$commit" ] || fail "$1 has moved from $commit"
  [ -z "$(git -C "$1" status --porcelain --untracked-files=no)" ] ||
    fail "$1 has changed: $(git -C "$1" status --porcelain --untracked-files=no)"
  ok "$1 at $commit, unchanged"
}

commit_in() { git -C "$1" -c user.name=check -c user.email=check@localhost commit --quiet "${@:2}"; }

# what_in FILE: the what-string a binary carries (once, though its debug info may hold it again).
what_in() { strings "$1" | grep -o '@(#) .*' | sort -u || true; }
# what_configured DIR: the what-string that configuring the tree at DIR (in build/device) wrote.
what_configured() { sed -n 's/.*"\(@(#) [^"]*\)"$/\1/p' "$1/build/device/generated/build_id.h"; }
# sections FILE: the names of a binary's sections, one a line.
sections() { readelf -W -S "$1" | sed -n 's/^ *\[ *[0-9]*\] \([^ ]*\) .*/\1/p'; }
has_section() { sections "$1" | grep -qx "$2"; }
# lacks_section FILE SECTION: whether FILE, which must be there, has no such section.
lacks_section() {
  require_file "$1"
  ! has_section "$1" "$2"
}

binary=build/device/encode_check
archive_name() { (cd "$1" && ls build/device/packages/encode_check-*-Linux-aarch64.tar.gz); }

# same_archives DIR_A DIR_B: whether the archive and its sum, both required under each, are the
# same bytes under both; names each that differs.
same_archives() {
  local status=0 artifact archive
  archive=$(archive_name "$1")
  for artifact in "$archive" "$archive.sha256"; do
    require_file "$1/$artifact"
    require_file "$2/$artifact"
    if ! cmp -s "$1/$artifact" "$2/$artifact"; then
      echo "  differs: $1/$artifact and $2/$artifact" >&2
      status=1
    fi
  done
  return "$status"
}

# The binary the archive of the fixture one holds, unpacked into $scratch/shipped.
shipped_binary() {
  local archive packed
  archive=$(archive_name "$work/one")
  packed=$(tar -tzf "$work/one/$archive" | grep '^[^/]*/bin/encode_check$') ||
    fail "the archive holds no bin/encode_check"
  tar -xOzf "$work/one/$archive" "$packed" >"$scratch/shipped"
  echo "$scratch/shipped"
}

# integrator_build CONFIGURE-OPTION...: the export, configured as a firmware build system
# configures it (with CFLAGS, CXXFLAGS and LDFLAGS from the environment), built offline
# (own_user.sh's `offline`), and installed into $scratch/image with DESTDIR under /usr. Its
# configure's log is configure_log.
integrator_build() {
  export_to "$scratch/src"
  cd "$scratch/src"
  quietly "${offline[@]}" cmake -S . -B "$scratch/build" -G Ninja -DCMAKE_INSTALL_PREFIX=/usr "$@"
  configure_log=$last_log
  quietly "${offline[@]}" cmake --build "$scratch/build"
  DESTDIR="$scratch/image" quietly cmake --install "$scratch/build"
}

# ---- As root beside other users: what another user makes is read as that user, and never
# written into, run from or unpacked out of by root.

# in_private_tmp: goes on in a mount namespace of this unit's own (run.sh again, under unshare),
# with a tmpfs on /tmp that no process outside it sees: what the unit makes there goes with it,
# however it ends. A namespace it did not get of its own (its parent's) is never taken for one.
# /tmp is open to all, as a /tmp is, for the users of their own that build and parse; root makes
# its folders there (mktemp, so that none is a checkout's that lies under /tmp) before any other
# user's process runs in the namespace.
in_private_tmp() {
  local own parent
  own=$(readlink /proc/self/ns/mnt)
  parent=$(readlink "/proc/$PPID/ns/mnt")
  if [ "$own" = "$parent" ]; then
    exec unshare --mount --propagation private -- bash "$release_dir/run.sh" "${unit_args[@]}"
  fi
  private_tmp encode_check_release 1777 "$source_tree" "$work" "$release_dir"
}

# collect_as_user ID FROM INTO GLOB...: copies into INTO, a folder of root's, each regular file at
# the top of FROM, a folder of user ID's, whose name matches a GLOB and is a plain file name. The
# user reads each (a link planted there reaches only what that user may read), and at most
# own_user_byte_limit bytes of it; root writes only into INTO. Fails when no file matches.
collect_as_user() {
  local id=$1 from=$2 into=$3 names file glob count=0
  shift 3
  names=$(as_own_user "$id" "$from" "$from" find . -mindepth 1 -maxdepth 1 -type f -printf '%f\n')
  while IFS= read -r file; do
    for glob in "$@"; do
      # shellcheck disable=SC2053 # the glob is a pattern
      [[ "$file" == $glob ]] || continue
      [[ "$file" =~ ^[A-Za-z0-9][A-Za-z0-9._+~-]*$ ]] ||
        fail "$from holds '$file', which is no plain file name"
      as_own_user "$id" "$from" "$from" cat -- "$file" >"$into/$file" ||
        fail "$from/$file could not be taken whole"
      count=$((count + 1))
      break
    done
  done <<<"$names"
  [ "$count" -gt 0 ] || fail "$from holds no file named $*"
}

# ---- Debian's tools as a maintainer runs them: the export with the minimal debian/ kept in
# tests/release/debian, built by dpkg-buildpackage as a user of its own (own_user.sh), offline,
# with CI=true as Salsa's runners set it, in this unit's private /tmp. Root takes the packages out
# as that user reads them into WORK/NAME; the build's own folder goes with the unit.

# debian_build ARCH [DPKG-BUILDPACKAGE OPTION...]: the package built for the Debian architecture
# ARCH into $work/$name: its .deb, .changes and .buildinfo, build.log, and architecture (ARCH),
# written last.
debian_build() {
  local arch=$1 out=$work/$name build src user
  shift
  in_private_tmp
  rm -rf "$out"
  mkdir -p "$out"
  build=$(mktemp -d /tmp/build.XXXXXX)
  src=$build/encode-check-1.0.0
  export_to "$src"
  cp -r "$src/tests/release/debian" "$src/debian"
  user=$(unused_id)
  chown -R "$user:$user" "$build"
  quietly as_own_user --offline "$user" "$build" "$src" dpkg-buildpackage -us -uc -b "$@"
  collect_as_user "$user" "$build" "$out" '*.deb' '*.changes' '*.buildinfo'
  cp "$last_log" "$out/build.log"
  echo "$arch" >"$out/architecture"
  ok "built $(cd "$out" && ls ./*.deb | paste -sd ' ')"
}

# copies_to_parse BUILD: root's copies of what the fixture BUILD (required) made, in a new folder
# $parse of this unit's private /tmp (in_private_tmp first), for $user, a user of its own whose
# home is $parse/home, to parse: what a build user left is never parsed as root.
copies_to_parse() {
  require_debian_build "$1"
  parse=$(mktemp -d "/tmp/$1.XXXXXX")
  chmod 755 "$parse"
  cp "$work/$1"/* "$parse/"
  user=$(unused_id)
  mkdir "$parse/home"
  chown "$user:$user" "$parse/home"
}
# as_parser COMMAND...: COMMAND as $user in $parse (copies_to_parse).
as_parser() { as_own_user "$user" "$parse/home" "$parse" "$@"; }

# The package builds the Debian checks judge, each a fixture.
debian_builds=(debian-native debian-cross)
# require_debian_build NAME: fails unless the fixture NAME built its package into $work/NAME.
require_debian_build() {
  [ -f "$work/$1/architecture" ] ||
    fail "no package build in $work/$1: its fixture, release.$1, has not run"
}
