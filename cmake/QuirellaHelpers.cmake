# One INTERFACE target carries the warning and define policy; every target links it.
add_library(quirella_policy INTERFACE)
target_compile_options(quirella_policy INTERFACE
  -Wall -Wextra -Wnon-virtual-dtor -Woverloaded-virtual
  -Wold-style-cast -Wshadow -Wconversion -Wno-sign-conversion)
if(QUIRELLA_WERROR)
  target_compile_options(quirella_policy INTERFACE -Werror)
endif()
target_compile_definitions(quirella_policy INTERFACE
  QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_URL_CAST_FROM_STRING QT_NO_FOREACH
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
  QT_DISABLE_DEPRECATED_BEFORE=0x060400)
if(QUIRELLA_SANITIZE)
  target_compile_options(quirella_policy INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(quirella_policy INTERFACE -fsanitize=address,undefined)
endif()

# The top of the tree, also when a build of its own (the fuzzer's) includes this file.
get_filename_component(QUIRELLA_TREE ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

# quirella_include_root(TARGET PUBLIC|PRIVATE|INTERFACE)
# Headers keep their spelling from the top of the tree ("platform/db/table.h"), but each target
# sees only its own folder under it: its include root is a folder of the build tree that holds a
# link to the source folder and nothing else. A target that includes another library's header
# without linking that library does not build.
function(quirella_include_root name scope)
  file(RELATIVE_PATH folder ${QUIRELLA_TREE} ${CMAKE_CURRENT_SOURCE_DIR})
  set(root ${CMAKE_BINARY_DIR}/include-roots/${name})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  set(link ${root}/${folder})
  if(IS_SYMLINK ${link})
    file(READ_SYMLINK ${link} target)
    if(NOT target STREQUAL CMAKE_CURRENT_SOURCE_DIR)
      file(REMOVE ${link})
    endif()
  endif()
  if(NOT IS_SYMLINK ${link})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${link} SYMBOLIC)
  endif()
  target_include_directories(${name} ${scope} ${root})
endfunction()

# quirella_add_library(NAME SOURCES ... LIBS ...)
function(quirella_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  quirella_include_root(${name} PUBLIC)
  target_link_libraries(${name} PUBLIC quirella_policy ${ARG_LIBS})
endfunction()

# quirella_add_test(NAME SOURCES ... LIBS ... [GUI | DESKTOP] [LABELS ...] [ROWS ...]
#                   [UNPRIVILEGED ...])
# GUI tests run on Qt's offscreen platform; DESKTOP tests on a real X server (Xvfb) with a
# window manager (openbox), for what depends on the server's events or on window states.
# Labels select tests with ctest -L/-LE: DESKTOP tests get x11 by themselves; give office to
# those that start LibreOffice and slow to those that take tens of seconds.
# ROWS splits a long test program into one CTest entry per QtTest selector ("function" or
# "function:row"), so that a parallel run is not as long as its slowest program; each entry is
# NAME:SELECTOR.
# UNPRIVILEGED names selectors that must run as an ordinary user (what root is allowed to do
# anyway, such as writing into read-only folders): they become NAME:SELECTOR:utente entries run
# through tests/support/unprivileged.sh, as they are when the suite runs as a user.
function(quirella_add_test name)
  cmake_parse_arguments(ARG "GUI;DESKTOP" "TIMEOUT" "SOURCES;LIBS;LABELS;ROWS;UNPRIVILEGED"
                        ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  quirella_include_root(${name} PRIVATE)
  target_link_libraries(${name} PRIVATE quirella_policy Qt6::Test ${ARG_LIBS})
  target_compile_definitions(${name} PRIVATE
    QUIRELLA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    QUIRELLA_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  set(platform offscreen)
  set(runner)
  set(labels ${ARG_LABELS})
  if(ARG_DESKTOP)
    set(runner ${PROJECT_SOURCE_DIR}/tests/support/with-window-manager.sh)
    set(platform xcb)
    list(APPEND labels x11)
  endif()
  set(entries)
  if(ARG_ROWS)
    foreach(selector IN LISTS ARG_ROWS)
      add_test(NAME ${name}:${selector} COMMAND ${runner} $<TARGET_FILE:${name}> ${selector})
      list(APPEND entries ${name}:${selector})
    endforeach()
  else()
    add_test(NAME ${name} COMMAND ${runner} $<TARGET_FILE:${name}>)
    list(APPEND entries ${name})
  endif()
  if(ARG_UNPRIVILEGED AND ARG_DESKTOP)
    message(FATAL_ERROR "${name}: UNPRIVILEGED entries run without an X server")
  endif()
  foreach(selector IN LISTS ARG_UNPRIVILEGED)
    add_test(NAME ${name}:${selector}:utente
             COMMAND ${PROJECT_SOURCE_DIR}/tests/support/unprivileged.sh $<TARGET_FILE:${name}>
                     ${selector})
    list(APPEND entries ${name}:${selector}:utente)
  endforeach()
  set(env "QT_QPA_PLATFORM=${platform}" "LC_ALL=C.UTF-8" "QT_LOGGING_RULES=qt.qpa.*=false"
          "ASAN_OPTIONS=detect_leaks=0")
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set_tests_properties(${entries} PROPERTIES ENVIRONMENT "${env}" TIMEOUT ${ARG_TIMEOUT})
  if(labels)
    set_tests_properties(${entries} PROPERTIES LABELS "${labels}")
  endif()
endfunction()
