# SPDX-License-Identifier: Apache-2.0
# Run by cpack after it has made the packages. CPack gives a package with a shared library in
# /usr/lib postinst and postrm scripts that only call ldconfig: the runtime package's ldconfig
# trigger does that already, and the scripts are taken out. CPack's -dbgsym packages (.ddeb) lack what Debian
# asks of every package and list their files in md5sums by the staging path: each is rebuilt with
# its documentation directory linked to that of the package it belongs to (as Debian's own -dbgsym
# packages have it), md5sums made afresh from its contents and the debug files not executable.
cmake_policy(VERSION 3.21)
# Debian packages only: the Windows zip is left as it is.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.ddeb$")
    execute_process(COMMAND dpkg-deb --ctrl-tarfile "${deb}" COMMAND tar -t OUTPUT_VARIABLE scripts
                    COMMAND_ERROR_IS_FATAL ANY)
    if(scripts MATCHES "postinst|postrm")
      set(tree "${CPACK_TOPLEVEL_DIRECTORY}/rebuilt-package")
      file(REMOVE_RECURSE "${tree}")
      execute_process(COMMAND dpkg-deb -R "${deb}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
      file(REMOVE "${tree}/DEBIAN/postinst" "${tree}/DEBIAN/postrm")
      execute_process(COMMAND dpkg-deb --root-owner-group --build "${tree}" "${deb}"
                      OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
      file(REMOVE_RECURSE "${tree}")
    endif()
    continue()
  endif()
  execute_process(COMMAND dpkg-deb -f "${deb}" Package OUTPUT_VARIABLE package
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX REPLACE "-dbgsym$" "" owner "${package}")
  set(tree "${CPACK_TOPLEVEL_DIRECTORY}/rebuilt-${package}")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb -R "${deb}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)

  file(MAKE_DIRECTORY "${tree}/usr/share/doc")
  file(CREATE_LINK "${owner}" "${tree}/usr/share/doc/${package}" SYMBOLIC)
  file(GLOB_RECURSE debug_files "${tree}/usr/lib/debug/*")
  foreach(file IN LISTS debug_files)
    file(CHMOD "${file}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endforeach()
  execute_process(COMMAND sh -c "find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum > DEBIAN/md5sums"
                  WORKING_DIRECTORY "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND dpkg-deb --root-owner-group --build "${tree}" "${deb}"
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
