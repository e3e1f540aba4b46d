# The user manual: quirella-manuale lays out data/manuale/manuale.html as an A4 PDF,
# manuale.pdf at the top of the build folder, from where scripts/demo copies it.
add_executable(quirella-manuale ${CMAKE_CURRENT_LIST_DIR}/quirella-manuale.cpp)
target_link_libraries(quirella-manuale PRIVATE quirella_policy Qt6::Widgets Qt6::PrintSupport)

set(QUIRELLA_MANUALE_HTML ${PROJECT_SOURCE_DIR}/data/manuale/manuale.html)
# The pictures the manual shows: its own, the screenshots and the program's icons.
file(GLOB quirella_manuale_pictures CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/data/manuale/*.png
     ${PROJECT_SOURCE_DIR}/docs/*.png
     ${PROJECT_SOURCE_DIR}/data/icons/*.svg)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/manuale.pdf
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0
          $<TARGET_FILE:quirella-manuale> ${QUIRELLA_MANUALE_HTML} ${CMAKE_BINARY_DIR}/manuale.pdf
  DEPENDS quirella-manuale ${QUIRELLA_MANUALE_HTML} ${quirella_manuale_pictures}
  COMMENT "Manuale d'uso: manuale.pdf"
  VERBATIM)
add_custom_target(manuale ALL DEPENDS ${CMAKE_BINARY_DIR}/manuale.pdf)
