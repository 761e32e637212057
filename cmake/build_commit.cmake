# Sets ENCODE_CHECK_COMMIT to the commit this source tree is, and ENCODE_CHECK_COMMIT_TIME to its
# time in seconds since the epoch ("" when unknown), at configure time, the first that holds of:
# - the commit (and time) the builder gives (-DENCODE_CHECK_COMMIT=<commit>
#   -DENCODE_CHECK_COMMIT_TIME=<seconds>): the builder knows what it builds;
# - in a tree exported by `git archive` (a release tarball), the commit git wrote into
#   archived_commit.txt as it exported it (export-subst, .gitattributes), wherever the tree lies,
#   a packaging repository of its own included;
# - in a git checkout of this project, the commit checked out, with "-dirty" after it when
#   tracked files differ from it; the build configures again whenever HEAD or its branch moves,
#   not when a file is edited;
# - else "unknown".
set(ENCODE_CHECK_COMMIT "" CACHE STRING
  "The commit to name in the what-string, taken over any the tree says")
set(ENCODE_CHECK_COMMIT_TIME "" CACHE STRING
  "That commit's time in seconds since the epoch, for the release archive's time stamps")
set(given_commit "${ENCODE_CHECK_COMMIT}")
set(given_commit_time "${ENCODE_CHECK_COMMIT_TIME}")
set(ENCODE_CHECK_COMMIT unknown)
set(ENCODE_CHECK_COMMIT_TIME "")

# Unexported, the file still holds git's placeholders, which are no commit.
set(stamped_commit "")
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/archived_commit.txt archived)
list(LENGTH archived archived_lines)
if(archived_lines EQUAL 2)
  list(GET archived 0 archived_commit)
  list(GET archived 1 archived_time)
  if(archived_commit MATCHES "^[0-9a-f]+$" AND archived_time MATCHES "^[0-9]+$")
    set(stamped_commit ${archived_commit})
  endif()
endif()

if(NOT given_commit STREQUAL "")
  set(ENCODE_CHECK_COMMIT ${given_commit})
  set(ENCODE_CHECK_COMMIT_TIME ${given_commit_time})
elseif(NOT stamped_commit STREQUAL "")
  set(ENCODE_CHECK_COMMIT ${stamped_commit})
  set(ENCODE_CHECK_COMMIT_TIME ${archived_time})
else()
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(
      COMMAND ${GIT_EXECUTABLE} rev-parse --show-toplevel
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE top RESULT_VARIABLE top_status
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    # A tree unpacked inside some other repository is not a checkout of this one. git names the
    # top level by its real path; the source folder may be reached through a link (a recipe's S,
    # a CI workspace).
    if(top_status EQUAL 0)
      file(REAL_PATH "${top}" top)
      file(REAL_PATH "${PROJECT_SOURCE_DIR}" source_dir)
    endif()
    if(top_status EQUAL 0 AND top STREQUAL source_dir)
      execute_process(
        COMMAND ${GIT_EXECUTABLE} log -1 --format=%H%n%ct
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        OUTPUT_VARIABLE head RESULT_VARIABLE head_status
        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(head_status EQUAL 0)
        string(REPLACE "\n" ";" head "${head}")
        list(GET head 0 ENCODE_CHECK_COMMIT)
        list(GET head 1 ENCODE_CHECK_COMMIT_TIME)
        # Marked as git describe --dirty marks it; a tree git cannot tell about is no clean one.
        execute_process(
          COMMAND ${GIT_EXECUTABLE} status --porcelain --untracked-files=no
          WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
          OUTPUT_VARIABLE changes RESULT_VARIABLE changes_status ERROR_QUIET)
        if(NOT changes_status EQUAL 0 OR NOT changes STREQUAL "")
          string(APPEND ENCODE_CHECK_COMMIT "-dirty")
        endif()
        # HEAD, the branch it names (its own file, or packed-refs): any of them moves with a commit.
        execute_process(
          COMMAND ${GIT_EXECUTABLE} rev-parse --symbolic-full-name HEAD
          WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
          OUTPUT_VARIABLE branch
          OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        execute_process(
          COMMAND ${GIT_EXECUTABLE} rev-parse --git-path HEAD --git-path packed-refs
            --git-path ${branch}
          WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
          OUTPUT_VARIABLE git_paths
          OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        string(REPLACE "\n" ";" git_paths "${git_paths}")
        foreach(path IN LISTS git_paths)
          cmake_path(ABSOLUTE_PATH path BASE_DIRECTORY ${PROJECT_SOURCE_DIR})
          if(EXISTS ${path})
            set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
              ${path})
          endif()
        endforeach()
      endif()
    endif()
  endif()
endif()
