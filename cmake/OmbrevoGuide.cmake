# The user guide: docs/guide/*.md (in the order of their numbered names) made into one HTML page,
# <build>/guide/index.html, with the gallery's pictures it names copied beside it. The pictures
# are rendered by the build (the `gallery` target), never kept in the source tree, so they show
# the screens as they are. Installed to /usr/share/doc/ombrevo/guide once built; the About box
# opens it.
find_program(CMARK cmark REQUIRED)
file(GLOB OMBREVO_GUIDE_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/docs/guide/*.md")
add_custom_target(guide
  COMMAND ${CMAKE_COMMAND} -DCMARK=${CMARK} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}/docs/guide
          -DGALLERY=${CMAKE_BINARY_DIR}/gallery -DOUT=${CMAKE_BINARY_DIR}/guide -DVERSION=${PROJECT_VERSION}
          -P ${CMAKE_SOURCE_DIR}/cmake/build_guide.cmake
  DEPENDS gallery ${OMBREVO_GUIDE_SOURCES} ${CMAKE_SOURCE_DIR}/cmake/build_guide.cmake
  COMMENT "Writing the user guide to ${CMAKE_BINARY_DIR}/guide"
  VERBATIM)
install(DIRECTORY "${CMAKE_BINARY_DIR}/guide/" DESTINATION "${OMBREVO_DOC_DIR}/guide" OPTIONAL)
