# One library per subsystem folder: every source in the folder belongs to it, so adding a class never
# means editing a list that another change is editing too.
function(quorvane_library name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.ui)
  add_library(${name} STATIC ${_sources})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  set_property(GLOBAL APPEND PROPERTY QUORVANE_LIBRARIES ${name})
endfunction()

# Every tst_<name>.cpp in a test folder is one QtTest executable and one CTest test "<folder>.<name>".
# Each runs offscreen and gets a temporary HOME of its own from the shared test main (tests/support).
function(quorvane_tests folder)
  cmake_parse_arguments(ARG "" "" "LIBS;LABELS" ${ARGN})
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp)
  foreach(_src ${_tests})
    get_filename_component(_base ${_src} NAME_WE)
    string(REGEX REPLACE "^tst_" "" _name ${_base})
    set(_target ${folder}_${_base})
    add_executable(${_target} ${_src})
    target_link_libraries(${_target} PRIVATE quorvane_test_support Qt6::Test ${ARG_LIBS})
    add_test(NAME ${folder}.${_name} COMMAND ${_target})
    set_tests_properties(${folder}.${_name} PROPERTIES
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=0:abort_on_error=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
      TIMEOUT 300)
    if(ARG_LABELS)
      set_tests_properties(${folder}.${_name} PROPERTIES LABELS "${ARG_LABELS}")
    endif()
  endforeach()
endfunction()
