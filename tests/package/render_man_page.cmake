# cmake -DPAGE=<page> -P render_man_page.cmake: renders the page as man
# shows it on an 80-column terminal, with all of groff's warnings on, and
# fails on any warning or on a page without its sections.
find_program(MAN man REQUIRED)
execute_process(COMMAND ${CMAKE_COMMAND} -E env MANWIDTH=80 LC_ALL=C.UTF-8 ${MAN} --warnings -l ${PAGE}
                OUTPUT_VARIABLE page ERROR_VARIABLE warnings RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "man failed (${result}): ${warnings}")
endif()
if(NOT warnings STREQUAL "")
  message(FATAL_ERROR "man warned:\n${warnings}")
endif()
foreach(section NAME SYNOPSIS DESCRIPTION "JOB FILE" "WHAT THE CALLING PROGRAM SEES" LOG SIGNALS DISPLAY
                FILES ENVIRONMENT EXAMPLES)
  string(FIND "${page}" "\n${section}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the rendered page lacks the section ${section}")
  endif()
endforeach()
