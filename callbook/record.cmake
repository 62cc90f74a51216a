# Record building and reading the callbook, shared by kelpo-service and the
# tools.
# cp437: the board's character set, also for the texts kelpo-board init
# writes.
add_library(kelpo_callbook_reader STATIC record.cc reader.cc suggestions.cc
            pattern_search.cc cp437.cc sqlite_words.cc)
target_link_libraries(kelpo_callbook_reader PUBLIC kelpo_common SQLite::SQLite3)

kelpo_add_test(callbook_record_test record_test.cc LIBS kelpo_callbook_reader)
kelpo_add_test(callbook_reader_test reader_test.cc LIBS kelpo_callbook_reader)
kelpo_add_test(callbook_suggestions_test suggestions_test.cc
               LIBS kelpo_callbook_reader)
kelpo_add_test(callbook_pattern_search_test pattern_search_test.cc
               LIBS kelpo_callbook_reader)
