# Installs the build into PREFIX and checks what a desktop finds there.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}):\n${out}\n${err}")
endif()

set(expected
  bin/ombrevo bin/ombrevo-cli bin/ombrevo-sim
  share/applications/ombrevo.desktop
  share/icons/hicolor/scalable/apps/ombrevo.svg
  share/icons/hicolor/256x256/apps/ombrevo.png
  share/man/man1/ombrevo.1.gz share/man/man1/ombrevo-cli.1.gz share/man/man1/ombrevo-sim.1.gz
  share/metainfo/${APPSTREAM_ID}.metainfo.xml
  share/doc/ombrevo/copyright share/doc/ombrevo/changelog.gz share/doc/ombrevo/README.Debian)
file(GLOB_RECURSE installed RELATIVE "${PREFIX}" "${PREFIX}/*")
# The user guide is installed when the `guide` target has built it (the package's check
# requires it); it is not part of a plain build.
list(FILTER installed EXCLUDE REGEX "^share/doc/ombrevo/guide/")
list(SORT installed)
list(SORT expected)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "installed files:\n  ${installed}\nexpected:\n  ${expected}")
endif()

# The desktop entry starts the installed program and names the window's class and the icon.
file(STRINGS "${PREFIX}/share/applications/ombrevo.desktop" entry)
foreach(line "[Desktop Entry]" "Type=Application" "Exec=ombrevo" "Icon=ombrevo" "StartupWMClass=Ombrevo")
  list(FIND entry "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "ombrevo.desktop lacks the line '${line}'")
  endif()
endforeach()

# The bitmap icon is a 256 px square PNG (width and height sit at bytes 16 to 23).
file(READ "${PREFIX}/share/icons/hicolor/256x256/apps/ombrevo.png" head LIMIT 24 HEX)
string(SUBSTRING "${head}" 0 16 magic)
string(SUBSTRING "${head}" 32 16 size)
if(NOT magic STREQUAL "89504e470d0a1a0a" OR NOT size STREQUAL "0000010000000100")
  message(FATAL_ERROR "ombrevo.png is not a 256 x 256 PNG (${head})")
endif()

# The manual pages are made from each program's --help: a page names its program and the options.
foreach(entry "ombrevo|--simulate" "ombrevo-cli|coordinate" "ombrevo-sim|--listen")
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 program)
  list(GET entry 1 word)
  execute_process(COMMAND gzip -dc "${PREFIX}/share/man/man1/${program}.1.gz" OUTPUT_VARIABLE page RESULT_VARIABLE rc)
  string(TOUPPER "${program}" title)
  # Read as the page shows it: roff escapes its hyphens ("\-\-simulate").
  string(REPLACE "\\-" "-" shown "${page}")
  if(NOT rc EQUAL 0 OR NOT page MATCHES "\\.TH \"?${title}" OR NOT shown MATCHES "${word}")
    message(FATAL_ERROR "${program}.1.gz is not ${program}'s manual page with '${word}' (gzip exit ${rc}):\n${page}")
  endif()
endforeach()

# The changelog's first entry is this version's.
execute_process(COMMAND gzip -dc "${PREFIX}/share/doc/ombrevo/changelog.gz" OUTPUT_VARIABLE changelog)
if(NOT changelog MATCHES "^ombrevo \\(${VERSION}\\) ")
  message(FATAL_ERROR "changelog.gz does not start with version ${VERSION}:\n${changelog}")
endif()

# Every program reports the project's version.
foreach(program ombrevo ombrevo-cli ombrevo-sim)
  execute_process(COMMAND "${PREFIX}/bin/${program}" --version
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0 OR NOT out STREQUAL "${program} ${VERSION}")
    message(FATAL_ERROR "${program} --version answered '${out}' (exit ${rc}), expected '${program} ${VERSION}'\n${err}")
  endif()
endforeach()
message(STATUS "installed ${installed}")
