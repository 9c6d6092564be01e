# Makes the user guide's HTML page from its Markdown sections:
#   cmake -DCMARK=cmark -DSOURCE_DIR=docs/guide -DGALLERY=<gallery output> -DOUT=<folder> -DVERSION=x.y.z
#         -P build_guide.cmake
# Each NN-name.md becomes a <section id="name"> of OUT/index.html, in the order of the file names,
# with a table of contents from each section's first heading. Every picture a section names as
# (images/FILE.png) is copied from the gallery's output to OUT/images; a picture the gallery did not
# render stops the build.
foreach(var CMARK SOURCE_DIR GALLERY OUT VERSION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "build_guide.cmake needs -D${var}=...")
  endif()
endforeach()

file(GLOB sections "${SOURCE_DIR}/[0-9][0-9]-*.md")
list(SORT sections)
if(NOT sections)
  message(FATAL_ERROR "no guide sections (NN-name.md) in ${SOURCE_DIR}")
endif()

file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}/images")

set(toc "")
set(body "")
set(missing "")
foreach(section IN LISTS sections)
  get_filename_component(stem "${section}" NAME_WE)
  string(REGEX REPLACE "^[0-9][0-9]-" "" id "${stem}")
  file(READ "${section}" text)
  string(REGEX MATCH "(^|\n)# ([^\n]+)" _ "${text}")
  if(NOT CMAKE_MATCH_2)
    message(FATAL_ERROR "${section} has no '# ' heading")
  endif()
  set(title "${CMAKE_MATCH_2}")
  string(APPEND toc "      <li><a href=\"#${id}\">${title}</a></li>\n")

  string(REGEX MATCHALL "\\(images/[A-Za-z0-9_.-]+\\.png\\)" pictures "${text}")
  foreach(ref IN LISTS pictures)
    string(REGEX REPLACE "^\\(images/|\\)$" "" name "${ref}")
    if(EXISTS "${GALLERY}/${name}")
      file(COPY "${GALLERY}/${name}" DESTINATION "${OUT}/images")
    else()
      list(APPEND missing "${stem}.md: images/${name}")
    endif()
  endforeach()

  execute_process(COMMAND "${CMARK}" --to html "${section}" OUTPUT_VARIABLE html RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmark failed on ${section}")
  endif()
  string(APPEND body "<section id=\"${id}\">\n${html}</section>\n")
endforeach()

if(missing)
  list(JOIN missing "\n  " missing)
  message(FATAL_ERROR "the guide names pictures the gallery did not render (in ${GALLERY}):\n  ${missing}")
endif()

file(WRITE "${OUT}/index.html" "<!DOCTYPE html>
<html lang=\"en\">
<head>
<meta charset=\"utf-8\">
<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">
<title>Ombrevo ${VERSION}: user guide</title>
<style>
  body { font-family: sans-serif; line-height: 1.5; max-width: 60em; margin: 0 auto; padding: 1em 2em; color: #1d1d1f; }
  nav { background: #f3f3f5; border-radius: 6px; padding: 0.5em 1.5em; }
  section { border-top: 1px solid #ddd; margin-top: 2em; }
  img { max-width: 100%; border: 1px solid #ccc; border-radius: 4px; }
  pre { background: #f3f3f5; padding: 0.8em; overflow-x: auto; border-radius: 4px; }
  code { font-family: monospace; }
</style>
</head>
<body>
<h1>Ombrevo ${VERSION}: user guide</h1>
<nav>
  <ol>
${toc}  </ol>
</nav>
${body}</body>
</html>
")
