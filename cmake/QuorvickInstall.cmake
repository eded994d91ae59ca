# What `cmake --install` puts where, and the Debian package made of it
# (`cmake --build BUILD --target package`: quorvick_<version>_amd64.deb, by CPack):
#   bin/Quorvick, bin/quorvick-shards (the runner, stamped with the project's version);
#   share/man/man1/Quorvick.1.gz, quorvick-shards.1.gz, their references to the
#     documentation pointed at where it is installed;
#   share/doc/quorvick/: README.md, docs/*.md, copyright (the MIT licence of LICENSE),
#     changelog.gz.
# The package depends on the libraries dpkg-shlibdeps finds and on python3, and recommends
# GNU parallel and an ssh client for the shard runner.

set(QUORVICK_PACKAGE_MAINTAINER "Quorvick developers <quorvick@example.org>" CACHE STRING
    "The maintainer the Debian package and its changelog name")

include(GNUInstallDirs)
# The documentation directory has the package's name, not the CMake project's.
set(quorvick_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/quorvick)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(quorvick_staged ${CMAKE_BINARY_DIR}/install-staged)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/tools/quorvick-shards ${PROJECT_SOURCE_DIR}/LICENSE)

install(TARGETS Quorvick RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The shard runner, beside the program it finds there, with this project's version.
file(READ ${PROJECT_SOURCE_DIR}/tools/quorvick-shards runner)
string(REGEX REPLACE "\nVERSION = \"[^\"\n]*\"" "\nVERSION = \"${PROJECT_VERSION}\"" runner "${runner}")
file(WRITE ${quorvick_staged}/quorvick-shards "${runner}")
install(PROGRAMS ${quorvick_staged}/quorvick-shards DESTINATION ${CMAKE_INSTALL_BINDIR})

# The documentation.
file(GLOB quorvick_doc_pages ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${quorvick_doc_pages} DESTINATION ${quorvick_docdir})

# The copyright file in Debian's form, from LICENSE: the licence's text after its
# copyright line, each line indented, an empty line as " .".
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" holder "${licence}")
set(holder "${CMAKE_MATCH_1}")
string(REGEX REPLACE "^.*Copyright \\(c\\) [^\n]*\n\n" "" terms "${licence}")
string(REGEX REPLACE "\n+$" "" terms "${terms}")
string(REPLACE "\n\n" "\n.\n" terms "${terms}")
string(REPLACE "\n" "\n " terms "${terms}")
file(WRITE ${quorvick_staged}/copyright
     "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
     "Upstream-Name: Quorvick\n\n"
     "Files: *\nCopyright: ${holder}\nLicense: Expat\n ${terms}\n")
install(FILES ${quorvick_staged}/copyright DESTINATION ${quorvick_docdir})

# Pages and the changelog compressed as Debian wants them (gzip -9n: no name, no time);
# without gzip they are installed as they are.
find_program(QUORVICK_GZIP_PROGRAM gzip)
mark_as_advanced(QUORVICK_GZIP_PROGRAM)
set(quorvick_gzip)
if(QUORVICK_GZIP_PROGRAM)
  set(quorvick_gzip ${QUORVICK_GZIP_PROGRAM})
endif()
string(TIMESTAMP quorvick_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${quorvick_staged}/changelog
     "quorvick (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
     "  * Quorvick ${PROJECT_VERSION}: the program, the shard runner and their documentation.\n\n"
     " -- ${QUORVICK_PACKAGE_MAINTAINER}  ${quorvick_date}\n")
# The man pages name the documentation by the directory it is installed in, which the
# prefix of the install decides (/usr for the package): they are made when installing.
install(CODE "
  set(docs \"\${CMAKE_INSTALL_PREFIX}/${quorvick_docdir}\")
  set(gzip \"${quorvick_gzip}\")
  foreach(page Quorvick.1 quorvick-shards.1 changelog)
    if(page STREQUAL changelog)
      file(READ \"${quorvick_staged}/changelog\" text)
      set(into \"\${docs}\")
    else()
      file(READ \"${PROJECT_SOURCE_DIR}/docs/\${page}\" text)
      string(REPLACE \"/usr/share/doc/quorvick\" \"\${docs}\" text \"\${text}\")
      set(into \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man1\")
    endif()
    # Made where it is installed: the build tree may be another user's.
    set(made \"\$ENV{DESTDIR}\${into}/\${page}\")
    message(STATUS \"Installing: \${made}\")
    file(WRITE \"\${made}\" \"\${text}\")
    set(name \"\${into}/\${page}\")
    if(gzip)
      file(REMOVE \"\${made}.gz\")
      execute_process(COMMAND \"\${gzip}\" -9n \"\${made}\" RESULT_VARIABLE failed)
      if(failed)
        message(FATAL_ERROR \"gzip failed on \${made}\")
      endif()
      set(name \"\${name}.gz\")
    endif()
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${name}\")
  endforeach()
")

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvick)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${QUORVICK_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUORVICK_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "word list of a text corpus of any size")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Quorvick builds the word list of a text corpus: every distinct ASCII word of
1 to 31 letters in the files listed, folded to lower case, one per line with
CR LF, in ascending byte order. It reads gzip, zstd, xz and bzip2 files as
their text, keeps the words in one memory block of a chosen size and logs
throughput and memory figures.
.
quorvick-shards runs Quorvick over parts of the list with GNU parallel, here
or on other machines over ssh, and merges the lists into the same bytes one
run would give.")
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS python3)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "parallel, openssh-client")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/build/;/\\\\.git/")
include(CPack)
