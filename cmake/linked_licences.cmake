# Installs, beside the binary's README, the licences of the libraries linked into a static binary:
# the C++ runtime, the compiler's support library and the C library. A shipper of a statically
# linked GNU C library owes its users the LGPL's notice; a dynamic binary links none of them in.
# The texts are Debian's: each library's package, found through dpkg, gives its copyright file,
# and each file the common licence texts it names (/usr/share/common-licenses). The compiler is
# asked where each library is as the build calls it, with the build's sysroot and flags. Where a
# library belongs to no Debian package (another toolchain, whose build system keeps its own licence
# manifest), no notice of it is installed, and one status line says so.
function(install_linked_licences destination)
  if(NOT ENCODE_CHECK_STATIC)
    return()
  endif()
  set(libraries libstdc++.a libgcc.a libgcc_eh.a libc.a)
  set(compiler ${CMAKE_CXX_COMPILER})
  if(CMAKE_CXX_COMPILER_TARGET)
    list(APPEND compiler --target=${CMAKE_CXX_COMPILER_TARGET})
  endif()
  if(CMAKE_SYSROOT)
    list(APPEND compiler --sysroot=${CMAKE_SYSROOT})
  endif()
  separate_arguments(flags UNIX_COMMAND "${CMAKE_CXX_FLAGS} ${CMAKE_EXE_LINKER_FLAGS}")
  find_program(DPKG_QUERY dpkg-query)
  set(packages)
  set(unowned)
  foreach(library IN LISTS libraries)
    execute_process(COMMAND ${compiler} ${flags} -print-file-name=${library}
      OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    set(package "")
    if(DPKG_QUERY AND IS_ABSOLUTE "${path}" AND EXISTS "${path}")
      file(REAL_PATH "${path}" path)
      execute_process(COMMAND ${DPKG_QUERY} -S ${path}
        OUTPUT_VARIABLE owner RESULT_VARIABLE status ERROR_QUIET)
      # "package[:architecture]: path"
      if(status EQUAL 0 AND owner MATCHES "^([^:, ]+)")
        set(package ${CMAKE_MATCH_1})
      endif()
    endif()
    if(package STREQUAL "" OR NOT EXISTS /usr/share/doc/${package}/copyright)
      list(APPEND unowned ${library})
    else()
      list(APPEND packages ${package})
    endif()
  endforeach()
  if(unowned)
    list(JOIN unowned ", " unowned)
    message(STATUS "No Debian package holds ${unowned} as this compiler links them: the release "
      "carries no notice of them (the toolchain's own licence manifest covers its libraries)")
  endif()
  list(REMOVE_DUPLICATES packages)

  # Packages of one source share a copyright file, and GPL names GPL-3: each text goes once.
  set(copyrights)
  set(licences)
  foreach(package IN LISTS packages)
    file(REAL_PATH /usr/share/doc/${package}/copyright copyright)
    if(copyright IN_LIST copyrights)
      continue()
    endif()
    list(APPEND copyrights ${copyright})
    # Named for the folder it is in: the source package's where its packages share one.
    get_filename_component(folder ${copyright} DIRECTORY)
    get_filename_component(folder ${folder} NAME)
    install(FILES ${copyright} DESTINATION ${destination} RENAME ${folder}.copyright)
    file(READ ${copyright} text)
    string(REGEX MATCHALL "/usr/share/common-licenses/[A-Za-z0-9+.-]*[A-Za-z0-9+-]" named "${text}")
    foreach(licence IN LISTS named)
      if(EXISTS ${licence})
        file(REAL_PATH ${licence} licence)
        list(APPEND licences ${licence})
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES licences)
  if(licences)
    install(FILES ${licences} DESTINATION ${destination})
  endif()
endfunction()
