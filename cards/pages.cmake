list(APPEND cards_sources cardpage.h cardpage.cpp listpage.h listpage.cpp configpage.h configpage.cpp
  contactlinks.h contactlinks.cpp)
list(APPEND cards_libs quirella_dbwidgets quirella_ui)
