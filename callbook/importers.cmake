# Importers and kelpo-callbook.

# Reading the license data straight from its .zip needs libarchive. The
# published files are .zip archives, so a build without it is asked for by
# name, never made silently.
option(KELPO_CALLBOOK_ZIP "Read .zip license archives (needs libarchive)" ON)
set(kelpo_callbook_zip OFF)
if(KELPO_CALLBOOK_ZIP)
  find_package(LibArchive QUIET)
  if(LibArchive_FOUND)
    set(kelpo_callbook_zip ON)
  else()
    message(FATAL_ERROR
      "libarchive was not found. kelpo-callbook reads the license files "
      "from the .zip archives they are published in with it: install it "
      "(Debian: apt-get install libarchive-dev), or configure with "
      "-DKELPO_CALLBOOK_ZIP=OFF for a kelpo-callbook that reads only "
      "unpacked folders.")
  endif()
endif()

add_library(kelpo_callbook_import STATIC
  ${CMAKE_CURRENT_LIST_DIR}/download.cc
  ${CMAKE_CURRENT_LIST_DIR}/input_source.cc
  ${CMAKE_CURRENT_LIST_DIR}/ised_import.cc
  ${CMAKE_CURRENT_LIST_DIR}/show_stats.cc
  ${CMAKE_CURRENT_LIST_DIR}/sources.cc
  ${CMAKE_CURRENT_LIST_DIR}/progress.cc
  ${CMAKE_CURRENT_LIST_DIR}/refresh.cc
  ${CMAKE_CURRENT_LIST_DIR}/tsv_import.cc
  ${CMAKE_CURRENT_LIST_DIR}/uls_import.cc
  ${CMAKE_CURRENT_LIST_DIR}/uls_licenses.cc
  ${CMAKE_CURRENT_LIST_DIR}/uls_parser.cc
  ${CMAKE_CURRENT_LIST_DIR}/writer.cc)
target_link_libraries(kelpo_callbook_import PUBLIC kelpo_callbook_reader
                      SQLite::SQLite3)
if(kelpo_callbook_zip)
  target_compile_definitions(kelpo_callbook_import PRIVATE
                             KELPO_HAVE_LIBARCHIVE=1)
  target_link_libraries(kelpo_callbook_import PRIVATE LibArchive::LibArchive)
endif()

# The refresh downloads with libcurl.
find_package(CURL QUIET)
if(NOT CURL_FOUND)
  message(FATAL_ERROR
    "libcurl was not found. kelpo-callbook refresh downloads the license "
    "data with it: install it (Debian: apt-get install libcurl4-openssl-dev).")
endif()
target_link_libraries(kelpo_callbook_import PRIVATE CURL::libcurl)

add_executable(kelpo-callbook ${CMAKE_CURRENT_LIST_DIR}/kelpo_callbook.cc)
target_link_libraries(kelpo-callbook PRIVATE kelpo_callbook_import kelpo_version)

kelpo_add_test(callbook_cp437_test ${CMAKE_CURRENT_LIST_DIR}/cp437_test.cc
               LIBS kelpo_callbook_import)
kelpo_add_test(callbook_progress_test ${CMAKE_CURRENT_LIST_DIR}/progress_test.cc
               LIBS kelpo_callbook_import)
kelpo_add_test(callbook_uls_parser_test
               ${CMAKE_CURRENT_LIST_DIR}/uls_parser_test.cc
               LIBS kelpo_callbook_import)
kelpo_add_test(callbook_ised_import_test
               ${CMAKE_CURRENT_LIST_DIR}/ised_import_test.cc
               LIBS kelpo_callbook_import)
kelpo_add_test(callbook_sources_test ${CMAKE_CURRENT_LIST_DIR}/sources_test.cc
               LIBS kelpo_callbook_import)
kelpo_add_test(callbook_writer_test ${CMAKE_CURRENT_LIST_DIR}/writer_test.cc
               LIBS kelpo_callbook_import)
kelpo_add_test(callbook_uls_import_test
               ${CMAKE_CURRENT_LIST_DIR}/uls_import_test.cc
               LIBS kelpo_callbook_import)
# The zip tests write their archives with libarchive.
foreach(test callbook_uls_import_test callbook_ised_import_test)
  if(TARGET ${test} AND kelpo_callbook_zip)
    target_compile_definitions(${test} PRIVATE KELPO_HAVE_LIBARCHIVE=1)
    target_link_libraries(${test} PRIVATE LibArchive::LibArchive)
  endif()
endforeach()
kelpo_add_test(callbook_tsv_import_test
               ${CMAKE_CURRENT_LIST_DIR}/tsv_import_test.cc
               LIBS kelpo_callbook_import)
# End to end: runs the built kelpo-callbook.
kelpo_add_test(kelpo_callbook_test ${CMAKE_CURRENT_LIST_DIR}/kelpo_callbook_test.cc
               LIBS kelpo_callbook_import)
if(TARGET kelpo_callbook_test)
  add_dependencies(kelpo_callbook_test kelpo-callbook)
  if(kelpo_callbook_zip)
    target_compile_definitions(kelpo_callbook_test PRIVATE
                               KELPO_HAVE_LIBARCHIVE=1)
  endif()
endif()
# The refresh against a fixture web server on 127.0.0.1; it imports zips.
if(kelpo_callbook_zip)
  kelpo_add_test(callbook_refresh_test ${CMAKE_CURRENT_LIST_DIR}/refresh_test.cc
                 LIBS kelpo_callbook_import LibArchive::LibArchive
                 SQLite::SQLite3)
  if(TARGET callbook_refresh_test)
    add_dependencies(callbook_refresh_test kelpo-callbook)
  endif()
endif()
install(TARGETS kelpo-callbook RUNTIME DESTINATION bin)
