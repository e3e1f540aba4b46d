list(APPEND cards_sources cardpage.h cardpage.cpp listpage.h listpage.cpp configpage.h configpage.cpp)
list(APPEND cards_libs quirella_dbwidgets)
