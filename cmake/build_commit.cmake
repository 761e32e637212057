# Sets ENCODE_CHECK_COMMIT to the commit the source tree is checked out at ("unknown" outside a
# git checkout of this project) and ENCODE_CHECK_COMMIT_TIME to its time in seconds since the
# epoch ("" when unknown), and configures again whenever HEAD or its branch moves.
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
