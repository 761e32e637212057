# Installs, beside the binary's README, the licences of the libraries linked into it: the C++
# runtime and the compiler's support library always (-static-libstdc++ -static-libgcc), and the C
# library when the binary is static. A shipper of a statically linked GNU C library owes its users
# the LGPL's notice. The texts are Debian's: each library's package, found through dpkg, gives its
# copyright file, and each file the common licence texts it names (/usr/share/common-licenses).
# Where a library belongs to no Debian package (another toolchain), configure says so instead.
function(install_linked_licences destination)
  set(libraries libstdc++.a libgcc.a libgcc_eh.a)
  if(ENCODE_CHECK_STATIC)
    list(APPEND libraries libc.a)
  endif()
  find_program(DPKG_QUERY dpkg-query)
  set(packages)
  foreach(library IN LISTS libraries)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${library}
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
      message(WARNING "No Debian copyright file found for ${library} (${path}): the release "
        "carries no licence of it; ship its licence with the binary yourself.")
    else()
      list(APPEND packages ${package})
    endif()
  endforeach()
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
  install(FILES ${licences} DESTINATION ${destination})
endfunction()
