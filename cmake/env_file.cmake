# read_env_file(FILE): sets a variable for each NAME=value line of FILE, a file that shell scripts
# source as it is (comments and blank lines aside, nothing else is allowed in it), and configures
# again when it changes. One file serves the build and the scripts alike.
function(read_env_file file)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  file(STRINGS ${file} lines)
  foreach(line IN LISTS lines)
    if(line MATCHES "^([A-Z][A-Z0-9_]*)=([^ \"'$`\\]*)$")
      set(${CMAKE_MATCH_1} "${CMAKE_MATCH_2}" PARENT_SCOPE)
    elseif(NOT line MATCHES "^(#.*)?$")
      message(FATAL_ERROR "${file}: not a NAME=value line, a comment or blank: ${line}")
    endif()
  endforeach()
endfunction()
