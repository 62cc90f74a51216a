# The door's subsystems, one library so that tests and fuzz targets link
# exactly what the door runs.
add_library(kelpo_door_core STATIC
  config/text_helpers.cc
  config/configuration.cc
  config/site_files.cc
  config/run_context.cc
  driver/turn.cc
  host/output.cc
  host/paths.cc
  host/service_link.cc
  host/text_file.cc
  lookup/country_ranges.cc
  lookup/directory.cc
  lookup/lookup_flow.cc
  lookup/reply_record.cc
  lookup/report.cc
  lookup/service.cc
  lookup/service_suggestions.cc
  lookup/zone_line.cc
  lookup/zones.cc
  lookup/service_patterns.cc
  messages/message_file.cc
)

# The door's file buffers (128 KB each) go to a section of their own after
# the others, so that its small state shares a few pages instead of lying
# one per page between them: a turn pays a page fault for every page it
# first touches.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64" AND
   CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(kelpo_door_core PRIVATE -mcmodel=medium
                         -mlarge-data-threshold=16384)
endif()
add_executable(kelpo driver/kelpo.cc)
target_link_libraries(kelpo PRIVATE kelpo_door_core kelpo_version)
if(KELPO_STATIC_DOOR)
  # A static door starts faster: no shared C++ library to load per turn.
  target_link_options(kelpo PRIVATE -static)
endif()
install(TARGETS kelpo RUNTIME DESTINATION bin)

kelpo_add_test(text_helpers_test config/text_helpers_test.cc LIBS kelpo_door_core)
kelpo_add_test(kelpo_test driver/kelpo_test.cc)
if(KELPO_TESTS)
  add_dependencies(kelpo_test kelpo)
endif()
kelpo_add_test(lookup_test lookup/lookup_test.cc)
if(KELPO_TESTS)
  add_dependencies(lookup_test kelpo)
endif()
kelpo_add_test(site_files_test config/site_files_test.cc LIBS kelpo_door_core)
kelpo_add_test(service_suggestions_test lookup/service_suggestions_test.cc)
if(KELPO_TESTS)
  add_dependencies(service_suggestions_test kelpo)
endif()
kelpo_add_test(service_patterns_test lookup/service_patterns_test.cc)
if(KELPO_TESTS)
  add_dependencies(service_patterns_test kelpo)
endif()
kelpo_add_test(reply_record_test lookup/reply_record_test.cc LIBS kelpo_door_core)
kelpo_add_test(directory_test lookup/directory_test.cc LIBS kelpo_door_core)
kelpo_add_test(country_ranges_test lookup/country_ranges_test.cc LIBS kelpo_door_core)
kelpo_add_test(text_file_test host/text_file_test.cc LIBS kelpo_door_core)
kelpo_add_test(output_test host/output_test.cc LIBS kelpo_door_core)
kelpo_add_test(paths_test host/paths_test.cc LIBS kelpo_door_core)
kelpo_add_test(configuration_test config/configuration_test.cc LIBS kelpo_door_core)
kelpo_add_test(message_file_test messages/message_file_test.cc LIBS kelpo_door_core)
kelpo_add_test(service_link_test host/service_link_test.cc LIBS kelpo_door_core)
kelpo_add_test(service_calls_test lookup/service_calls_test.cc LIBS kelpo_door_core)
if(KELPO_TESTS AND NOT KELPO_DOOR_ONLY)
  kelpo_add_test(service_e2e_test lookup/service_e2e_test.cc LIBS SQLite::SQLite3)
  add_dependencies(service_e2e_test kelpo kelpo-service)
endif()
kelpo_add_test(zones_test lookup/zones_test.cc LIBS kelpo_door_core)
if(KELPO_TESTS)
  add_dependencies(zones_test kelpo)
endif()
