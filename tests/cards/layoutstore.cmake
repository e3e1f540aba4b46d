if(TARGET quirella_cards)
  quirella_add_test(tst_formstorage GUI
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_formstorage.cpp
    LIBS quirella_cards)
endif()
