# A header that joins a folder later must reach the meta-object compiler in an existing build too, but the code
# generator's rule only follows the headers it already knew: when the target's header list changes (its
# glob runs again then), the generator's stamp goes, so it runs again.
function(quorvane_rerun_moc_on_new_headers target)
  get_target_property(_headers ${target} SOURCES)
  list(FILTER _headers INCLUDE REGEX "\\.h$")
  set(_list_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_headers.txt)
  set(_known "")
  if(EXISTS ${_list_file})
    file(READ ${_list_file} _known)
  endif()
  if(NOT _known STREQUAL "${_headers}")
    file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/timestamp)
    file(WRITE ${_list_file} "${_headers}")
  endif()
endfunction()

# One library per subsystem folder: every source in the folder belongs to it, so adding a class never
# means editing a list that another change is editing too. Headers are included by their path from src/
# ("store/Data.h"), so a header's home shows where it is used. `EXCLUDE` names sources of the folder that are
# not part of the library (an executable's main()).
function(quorvane_library name)
  cmake_parse_arguments(ARG "" "" "LIBS;EXCLUDE" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.ui)
  foreach(_excluded ${ARG_EXCLUDE})
    list(REMOVE_ITEM _sources ${CMAKE_CURRENT_SOURCE_DIR}/${_excluded})
  endforeach()
  # Shared: some two hundred test programs link these libraries, and a static copy in each (with its debug
  # information) fills a build machine's disk.
  add_library(${name} SHARED ${_sources})
  # Nothing outside the library replaces its functions, so the optimizer may inline them as in a static build.
  target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fno-semantic-interposition>)
  quorvane_rerun_moc_on_new_headers(${name})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  set_property(GLOBAL APPEND PROPERTY QUORVANE_LIBRARIES ${name})
endfunction()

# Leak checks run in every sanitized test and fuzz target; this file names only memory that is kept for the
# life of the process on purpose, or that a system library beneath Qt never frees.
set(QUORVANE_LEAK_SUPPRESSIONS ${PROJECT_SOURCE_DIR}/tests/leak-suppressions.txt)

# Tests that take minutes under the sanitizers: their limit leaves room for two whole test runs sharing a
# machine with other builds, where they run several times slower than alone. The others keep 300.
set(QUORVANE_SLOW_TEST_TIMEOUT 1800)
set(QUORVANE_SLOW_TESTS
    chat.chat_view_bound chat.room_list chat.room_list_pick peers.peer_budgets search.search_page
    sharing.share_model sharing_views.share_list_from_peer sharing_views.share_close_slices
    sharing_views.share_file_list_slices sharing_views.share_tree_slices sharing_views.shares_page
    sharing_views.share_tasks server.room_list_reading store.partner_groups store.state_file_save
    store.store_model store.value_index transfer_views.upload_rows_memory transfers.upload_queue_scale)

# For a program whose only meta-object class is in its one source, which includes the generated code as
# "<name>.moc": the code generator reads that source alone. Given the target's include folders, as the
# automatic rule gives them, it follows every header the source includes, some eight hundred for a test of
# the whole program: seconds of processor time per program, for the same output.
function(quorvane_moc_own_source target source)
  set_target_properties(${target} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
  get_filename_component(_base ${source} NAME_WE)
  set(_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_moc)
  add_custom_command(OUTPUT ${_dir}/${_base}.moc
                     COMMAND Qt6::moc -o ${_dir}/${_base}.moc ${source}
                     DEPENDS ${source}
                     COMMENT "Meta-object code of ${_base}"
                     VERBATIM)
  set_source_files_properties(${_dir}/${_base}.moc PROPERTIES HEADER_FILE_ONLY ON)
  target_sources(${target} PRIVATE ${_dir}/${_base}.moc)
  target_include_directories(${target} PRIVATE ${_dir})
endfunction()

# Every tst_<name>.cpp in a test folder is one QtTest executable and one CTest test "<folder>.<name>".
# Each runs offscreen and gets a temporary HOME of its own from the shared test main (tests/support). Tests of
# widgets name DESKTOP: they get the recording fakes of the desktop seams, which need the widget framework;
# the others build and run without any widget library.
function(quorvane_tests folder)
  cmake_parse_arguments(ARG "DESKTOP" "" "LIBS;LABELS" ${ARGN})
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp)
  foreach(_src ${_tests})
    get_filename_component(_base ${_src} NAME_WE)
    string(REGEX REPLACE "^tst_" "" _name ${_base})
    set(_target ${folder}_${_base})
    add_executable(${_target} ${_src})
    quorvane_moc_own_source(${_target} ${_src})
    target_link_libraries(${_target} PRIVATE quorvane_test_support Qt6::Test ${ARG_LIBS})
    if(ARG_DESKTOP)
      target_link_libraries(${_target} PRIVATE quorvane_test_desktop)
    endif()
    add_test(NAME ${folder}.${_name} COMMAND ${_target})
    set_tests_properties(${folder}.${_name} PROPERTIES
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=1:abort_on_error=1;LSAN_OPTIONS=suppressions=${QUORVANE_LEAK_SUPPRESSIONS}:print_suppressions=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
      TIMEOUT 300)
    if(${folder}.${_name} IN_LIST QUORVANE_SLOW_TESTS)
      set_tests_properties(${folder}.${_name} PROPERTIES TIMEOUT ${QUORVANE_SLOW_TEST_TIMEOUT})
      # The test library stops any one test function after five minutes of its own; a slow test's functions
      # get the same limit as the whole test.
      math(EXPR _function_ms "${QUORVANE_SLOW_TEST_TIMEOUT} * 1000")
      set_property(TEST ${folder}.${_name} APPEND PROPERTY ENVIRONMENT "QTEST_FUNCTION_TIMEOUT=${_function_ms}")
      # Started first: on a machine of two cores, a slow test that starts last sets the run's length alone.
      set_tests_properties(${folder}.${_name} PROPERTIES COST 1000)
    elseif(folder STREQUAL "shell")
      # The tests of the whole program start real instances of it; after the slow ones, before the rest.
      set_tests_properties(${folder}.${_name} PROPERTIES COST 100)
    endif()
    if(ARG_LABELS)
      set_tests_properties(${folder}.${_name} PROPERTIES LABELS "${ARG_LABELS}")
    endif()
  endforeach()
endfunction()
