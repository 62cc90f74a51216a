# The man pages of the sysop programs and of kelpo-callbook's commands, made
# with help2man from their --help and --version, each through a small
# script that runs the program (or `kelpo-callbook COMMAND`) and reshapes its
# text with help-for-man.awk for help2man.
set(man_dir ${CMAKE_BINARY_DIR}/man)
set(see_also ${CMAKE_SOURCE_DIR}/docs/man/see-also.h2m)
set(help_for_man ${CMAKE_SOURCE_DIR}/docs/man/help-for-man.awk)
set(kelpo_man_pages)

# kelpo_man_page(PAGE PROGRAM_FILE DESCRIPTION [VERSION_STRING])
function(kelpo_man_page page program description)
  set(version_option)
  if(ARGN)
    set(version_option --version-string=${ARGN})
  endif()
  # A page's own additions (kelpo-callbook's: the pages of its commands)
  # come before the SEE ALSO all pages share.
  set(own_include)
  set(own_include_file)
  set(own_file ${CMAKE_SOURCE_DIR}/docs/man/${page}.h2m)
  if(EXISTS ${own_file})
    set(own_include --include=${own_file})
    set(own_include_file ${own_file})
  endif()
  add_custom_command(
    OUTPUT ${man_dir}/${page}.1
    COMMAND ${KELPO_HELP2MAN} --no-info --section=1 --source=KELPO
            --manual=KELPO --name=${description} ${own_include}
            --include=${see_also} ${version_option}
            --output=${man_dir}/${page}.1 ${program}
    DEPENDS ${program} ${see_also} ${help_for_man} ${own_include_file}
    COMMENT "Writing the man page ${page}(1)"
    VERBATIM)
  set(kelpo_man_pages ${kelpo_man_pages} ${man_dir}/${page}.1 PARENT_SCOPE)
endfunction()

foreach(entry
    "kelpo-service|the resident callsign lookup service of the KELPO door"
    "kelpo-callbook|build and inspect the callbook of the KELPO door"
    "kelpo-directory|build and list the local directory of a KELPO board"
    "kelpo-board|set up, check and play a board of the KELPO door"
    "kelpo-http|the callbook of the KELPO door over HTTP")
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 program)
  list(GET entry 1 description)
  if(TARGET ${program})
    set(script ${man_dir}/commands/${program})
    file(GENERATE OUTPUT ${script}
         CONTENT "#!/bin/sh\n'$<TARGET_FILE:${program}>' \"$@\" | awk -f '${help_for_man}'\n"
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                          GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    kelpo_man_page(${program} ${script} "${description}")
    add_custom_command(OUTPUT ${man_dir}/${program}.1 DEPENDS ${program}
                       APPEND)
  endif()
endforeach()

foreach(entry
    "import-uls|build the KELPO callbook from the US amateur license files"
    "import-ised|add Canada's amateur list to the KELPO callbook"
    "import-tsv|build the KELPO callbook from a tab-separated list"
    "show|show what a caller asking for a call sign is told"
    "stats|count the calls of a KELPO callbook and date its data"
    "refresh|download and import what is new for the KELPO callbook")
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 command)
  list(GET entry 1 description)
  set(script ${man_dir}/commands/kelpo-callbook-${command})
  file(GENERATE OUTPUT ${script}
       CONTENT "#!/bin/sh\n'$<TARGET_FILE:kelpo-callbook>' ${command} \"$@\" | awk -f '${help_for_man}'\n"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                        GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  add_custom_command(OUTPUT ${man_dir}/kelpo-callbook-${command}.1
    COMMAND ${KELPO_HELP2MAN} --no-info --section=1 --source=KELPO
            --manual=KELPO --name=${description} --include=${see_also}
            --version-string=${PROJECT_VERSION}
            --output=${man_dir}/kelpo-callbook-${command}.1 ${script}
    DEPENDS kelpo-callbook ${script} ${see_also} ${help_for_man}
    COMMENT "Writing the man page kelpo-callbook-${command}(1)"
    VERBATIM)
  list(APPEND kelpo_man_pages ${man_dir}/kelpo-callbook-${command}.1)
endforeach()

add_custom_target(kelpo_man_pages ALL DEPENDS ${kelpo_man_pages})
install(FILES ${kelpo_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
