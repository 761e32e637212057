# Sets ENCODE_CHECK_COMMIT to the commit the source tree is checked out at ("unknown" outside a
# git checkout of this project), with "-dirty" after it when tracked files differ from that
# commit, and ENCODE_CHECK_COMMIT_TIME to its time in seconds since the epoch ("" when unknown).
# Both are taken at configure time; the build configures again whenever HEAD or its branch moves,
# not when a file is edited.
set(ENCODE_CHECK_COMMIT unknown)
set(ENCODE_CHECK_COMMIT_TIME "")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(
    COMMAND ${GIT_EXECUTABLE} rev-parse --show-toplevel
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE top RESULT_VARIABLE top_status
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  # A tree unpacked inside some other repository is not a checkout of this one.
  if(top_status EQUAL 0 AND top STREQUAL PROJECT_SOURCE_DIR)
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
