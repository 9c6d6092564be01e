# What a Debian package of the console holds beyond the programs, the desktop entry and the icons
# (src/apps installs those), and how CPack builds that package:
#   - the AppStream metainfo, with this version's release notes and screenshots from the gallery;
#   - a manual page per program, made from its --help by help2man;
#   - /usr/share/doc/ombrevo: copyright (every bundled asset), changelog.gz (made from the
#     metainfo's releases), README.Debian (serial-port access) and, once the `guide` target has
#     been built, the user guide as HTML (cmake/OmbrevoGuide.cmake);
#   - `cpack -G DEB` (scripts/make-deb.sh): dependencies from dpkg-shlibdeps, plus the package of
#     each Qt plugin the programs load at run time, looked up with dpkg from the plugin file the
#     build found.
include(GNUInstallDirs)

set(OMBREVO_WEBSITE "https://ombrevo.example" CACHE STRING
    "Web site of the console: the metainfo's home page; screenshots are published under <site>/screenshots/<version>/")
set(OMBREVO_APPSTREAM_ID "example.ombrevo.Ombrevo" CACHE STRING
    "AppStream component id (reverse domain name of the web site)")
set(OMBREVO_MAINTAINER "Ombrevo maintainers <maintainers@users.noreply.c-seed-08a633a3.example>" CACHE STRING
    "Maintainer field of the Debian package and its changelog")

# The documentation folder is named after the package, as Debian expects (not after the project).
set(OMBREVO_DOC_DIR "${CMAKE_INSTALL_DATADIR}/doc/ombrevo")
set(OMBREVO_PACKAGING_OUT "${CMAKE_BINARY_DIR}/packaging")
set(OMBREVO_SCREENSHOTS_URL "${OMBREVO_WEBSITE}/screenshots/${PROJECT_VERSION}")

# Metainfo. The release at the top of its list is this version's: a version without its notes
# stops the configuration.
set(metainfo_in "${CMAKE_SOURCE_DIR}/packaging/ombrevo.metainfo.xml.in")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${metainfo_in}")
file(READ "${metainfo_in}" metainfo_text)
string(REGEX MATCH "<release version=\"([^\"]+)\" date=\"([0-9-]+)\"" first_release "${metainfo_text}")
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/ombrevo.metainfo.xml.in: the first <release> is '${CMAKE_MATCH_1}', "
                      "not the project's version ${PROJECT_VERSION}: write this version's release notes there")
endif()
set(OMBREVO_RELEASE_DATE "${CMAKE_MATCH_2}")
set(metainfo "${OMBREVO_PACKAGING_OUT}/${OMBREVO_APPSTREAM_ID}.metainfo.xml")
configure_file("${metainfo_in}" "${metainfo}" @ONLY)
install(FILES "${metainfo}" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")

# The screenshots the metainfo names, copied out of the gallery's output for publishing
# (scripts/make-deb.sh puts them in dist/screenshots/VERSION); a name the gallery does not
# render fails the build.
string(REGEX MATCHALL "@OMBREVO_SCREENSHOTS_URL@/[A-Za-z0-9_.-]+\\.png" screenshot_refs "${metainfo_text}")
set(screenshot_files)
foreach(ref IN LISTS screenshot_refs)
  string(REPLACE "@OMBREVO_SCREENSHOTS_URL@/" "" name "${ref}")
  list(APPEND screenshot_files "${CMAKE_BINARY_DIR}/gallery/${name}")
endforeach()
add_custom_target(screenshots
  COMMAND ${CMAKE_COMMAND} -E rm -rf "${OMBREVO_PACKAGING_OUT}/screenshots"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${OMBREVO_PACKAGING_OUT}/screenshots"
  COMMAND ${CMAKE_COMMAND} -E copy ${screenshot_files} "${OMBREVO_PACKAGING_OUT}/screenshots/"
  DEPENDS gallery
  COMMENT "Copying the metainfo's screenshots out of the gallery"
  VERBATIM)

# Manual pages from each program's --help (the window answers it before it needs a display).
find_program(HELP2MAN help2man REQUIRED)
find_program(GZIP gzip REQUIRED)
set(man_pages)
foreach(entry
    "ombrevo|console for racks of wireless-microphone receivers"
    "ombrevo-cli|command-line console for racks of wireless-microphone receivers"
    "ombrevo-sim|simulated rack of wireless-microphone receivers")
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 program)
  list(GET entry 1 what)
  set(page "${OMBREVO_PACKAGING_OUT}/man/${program}.1")
  add_custom_command(OUTPUT "${page}.gz"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${OMBREVO_PACKAGING_OUT}/man"
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0
            ${HELP2MAN} --no-info --no-discard-stderr --section=1 --name=${what} --output=${page} $<TARGET_FILE:${program}>
    COMMAND ${GZIP} -9nf "${page}"
    DEPENDS ${program}
    COMMENT "Writing the manual page of ${program}"
    VERBATIM)
  list(APPEND man_pages "${page}.gz")
endforeach()

# The Debian changelog, made from the metainfo's releases.
set(changelog "${OMBREVO_PACKAGING_OUT}/changelog.gz")
add_custom_command(OUTPUT "${changelog}"
  COMMAND ${CMAKE_COMMAND} -DMETAINFO=${metainfo} -DOUT=${OMBREVO_PACKAGING_OUT}/changelog
          -DMAINTAINER=${OMBREVO_MAINTAINER} -P ${CMAKE_SOURCE_DIR}/cmake/debian_changelog.cmake
  COMMAND ${GZIP} -9nf "${OMBREVO_PACKAGING_OUT}/changelog"
  DEPENDS "${metainfo}" "${CMAKE_SOURCE_DIR}/cmake/debian_changelog.cmake"
  COMMENT "Writing the changelog from the metainfo's releases"
  VERBATIM)

add_custom_target(package_files ALL DEPENDS ${man_pages} "${changelog}")
install(FILES ${man_pages} DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES "${changelog}"
              "${CMAKE_SOURCE_DIR}/packaging/copyright"
              "${CMAKE_SOURCE_DIR}/packaging/README.Debian"
        DESTINATION "${OMBREVO_DOC_DIR}")

include(${CMAKE_CURRENT_LIST_DIR}/OmbrevoGuide.cmake)

# CPack: one Debian package, ombrevo_VERSION_ARCH.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ombrevo)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "The Ombrevo developers")
set(CPACK_PACKAGE_CONTACT "${OMBREVO_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/cpack")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${OMBREVO_WEBSITE}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${OMBREVO_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"console for racks of wireless-microphone receivers
Ombrevo talks to every receiver channel of a wireless-microphone rack
over one serial bus (RS-232, USB-to-serial or a raw TCP serial server):
it finds every channel, shows live RF, audio and battery meters with
show-time alerts, changes a channel's settings, sweeps the UHF spectrum,
finds free channels and intermodulation-free frequency plans, records
every show for its timeline and keeps a plan of the racks.
.
The package holds the window (ombrevo), the command-line console for
scripts (ombrevo-cli), the simulated rack (ombrevo-sim) and the user
guide in HTML.")

# Qt plugins the programs load at run time: dpkg-shlibdeps cannot see them, so the package that
# owns each plugin file of this Qt becomes a dependency (the recordings' SQLite driver).
set(plugin_packages)
foreach(plugin sqldrivers/libqsqlite.so)
  set(location "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_PLUGINS}/${plugin}")
  execute_process(COMMAND dpkg-query --search "${location}" OUTPUT_VARIABLE owner RESULT_VARIABLE rc
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(rc EQUAL 0 AND owner MATCHES "^([a-z0-9.+-]+)(:[a-z0-9]+)?: ")
    list(APPEND plugin_packages "${CMAKE_MATCH_1}")
  else()
    message(WARNING "no Debian package owns the Qt plugin ${location}: the package will not depend on it")
  endif()
endforeach()
list(JOIN plugin_packages ", " CPACK_DEBIAN_PACKAGE_DEPENDS)

include(CPack)
