# Window and grid layout store (SimpleIni is header-only here).
list(APPEND cards_sources
  ${CMAKE_CURRENT_LIST_DIR}/layoutini.h ${CMAKE_CURRENT_LIST_DIR}/layoutini.cpp
  ${CMAKE_CURRENT_LIST_DIR}/layoutplacement.h ${CMAKE_CURRENT_LIST_DIR}/layoutplacement.cpp
  ${CMAKE_CURRENT_LIST_DIR}/layoutgrid.h ${CMAKE_CURRENT_LIST_DIR}/layoutgrid.cpp
  ${CMAKE_CURRENT_LIST_DIR}/formstorage.h ${CMAKE_CURRENT_LIST_DIR}/formstorage.cpp)
list(APPEND cards_libs Qt6::Widgets)
