# The print selection dialog, the report's data sources and the print run.
list(APPEND printing_sources
  tabledatasource.h tabledatasource.cpp
  frm_stampa.h frm_stampa.cpp
  printrun.h printrun.cpp
  exportrun.h exportrun.cpp
  layoutpdf.h layoutpdf.cpp)
list(APPEND printing_libs quirella_report Qt6::Widgets)
