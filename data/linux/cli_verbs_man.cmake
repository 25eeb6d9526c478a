# SPDX-License-Identifier: MIT
# Writes the help2man include for quibo-cli.1: a VERBS section with each verb's
# own --help, so the manual page follows the program instead of a copy of it.
# cmake -DQUIBO_CLI=<program> -DOUTPUT=<file> -P cli_verbs_man.cmake

# Text as roff reads it literally: backslashes escaped, and no line starting
# with a control character.
function(roff_text out text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "@LB@" "[" text "${text}")
  string(REPLACE "@RB@" "]" text "${text}")
  string(REGEX REPLACE "^([.'])" "\\\\&\\1" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(run_help out)
  execute_process(COMMAND "${QUIBO_CLI}" ${ARGN} --help
    OUTPUT_VARIABLE text RESULT_VARIABLE result ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${QUIBO_CLI} ${ARGN} --help failed (${result}): ${error}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# One help text (QCommandLineParser's layout: a usage line, a description,
# then "Options:" and "Arguments:" with a name, two spaces and its text, its
# continuation lines indented) as roff.
function(verb_page out verb)
  run_help(help ${verb})
  # Brackets would keep CMake from splitting the lines at the semicolons.
  string(REPLACE ";" "\\;" help "${help}")
  string(REPLACE "[" "@LB@" help "${help}")
  string(REPLACE "]" "@RB@" help "${help}")
  string(REPLACE "\n" ";" lines "${help}")
  set(page "")
  set(part usage)
  foreach(line IN LISTS lines)
    if(line MATCHES "^Usage: (.*)$")
      roff_text(usage "${CMAKE_MATCH_1}")
      string(APPEND page ".SS \"${verb}\"\n.B ${usage}\n.PP\n")
      set(part description)
    elseif(line STREQUAL "")
      continue()
    elseif(line MATCHES "^(Options|Arguments):$")
      set(part items)
    elseif(part STREQUAL "description")
      roff_text(text "${line}")
      string(APPEND page "${text}\n")
    elseif(line MATCHES "^  -h, --help  ")
      # Every verb has it; the synopsis says so once.
      set(part skip)
    elseif(line MATCHES "^  ([^ ].*[^ ])  +([^ ].*)$")
      roff_text(name "${CMAKE_MATCH_1}")
      roff_text(text "${CMAKE_MATCH_2}")
      string(APPEND page ".TP\n.B ${name}\n${text}\n")
      set(part items)
    elseif(line MATCHES "^  [^ ]+$")
      # An argument named without a text of its own: the usage line has it already.
      set(part skip)
    elseif(part STREQUAL "items" AND line MATCHES "^ +(.*)$")
      roff_text(text "${CMAKE_MATCH_1}")
      string(APPEND page "${text}\n")
    endif()
  endforeach()
  set(${out} "${page}" PARENT_SCOPE)
endfunction()

# The verbs are the first words of the lines under "Verbs:" in the program's help.
run_help(overview)
string(REGEX REPLACE "^.*\nVerbs:\n" "" verb_lines "${overview}")
string(REGEX MATCHALL "(^|\n)  [a-z][a-z0-9-]*" verbs "${verb_lines}")
list(TRANSFORM verbs STRIP)
if(NOT verbs)
  message(FATAL_ERROR "${QUIBO_CLI} --help lists no verbs")
endif()

set(include "[VERBS]\n")
foreach(verb IN LISTS verbs)
  verb_page(page ${verb})
  string(APPEND include "${page}")
endforeach()
string(APPEND include [=[
[EXIT STATUS]
.TP
.B 0
The verb did what was asked.
.TP
.B 1
The operation failed, and nothing was written; the reason is on standard error.
.TP
.B 2
The command line was wrong.
[REPORTING BUGS]
Write to quibo\-team@example.org, or see https://quibo.example.org/.
[SEE ALSO]
.BR quibo (1)
]=])
file(WRITE "${OUTPUT}" "${include}")
