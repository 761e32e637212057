# CPack post-build script: packs each .tar.gz that CPack made again with GNU tar and gzip, so
# that two builds of one commit give the same bytes wherever and whenever they run. Entries get
# the commit's time, sorted names, owner and group 0 and fixed modes; gzip stores no name or time.
# (CPack's own archive takes the builder's owner, the directory's order and the time of packing.)
foreach(archive IN LISTS CPACK_PACKAGE_FILES)
  if(NOT archive MATCHES "\\.tar\\.gz$")
    continue()
  endif()
  set(unpacked "${archive}.unpacked")
  file(REMOVE_RECURSE "${unpacked}")
  file(MAKE_DIRECTORY "${unpacked}")
  execute_process(COMMAND tar -xzf "${archive}" -C "${unpacked}" COMMAND_ERROR_IS_FATAL ANY)
  set(time_options)
  if(NOT CPACK_ENCODE_CHECK_SOURCE_DATE_EPOCH STREQUAL "")
    set(time_options "--mtime=@${CPACK_ENCODE_CHECK_SOURCE_DATE_EPOCH}")
  endif()
  file(GLOB top_entries RELATIVE "${unpacked}" "${unpacked}/*")
  execute_process(
    COMMAND tar --create --format=gnu --sort=name --owner=0 --group=0 --numeric-owner
      --mode=u+rwX,go=rX ${time_options} -C "${unpacked}" ${top_entries}
    COMMAND gzip -n -9
    OUTPUT_FILE "${archive}.part"
    COMMAND_ERROR_IS_FATAL ANY)
  file(RENAME "${archive}.part" "${archive}")
  file(REMOVE_RECURSE "${unpacked}")
endforeach()
