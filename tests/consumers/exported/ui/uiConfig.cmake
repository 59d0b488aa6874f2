include("${CMAKE_CURRENT_LIST_DIR}/uiTargets.cmake")
