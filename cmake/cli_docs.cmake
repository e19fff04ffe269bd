# Makes the manual pages and the bash completion of quillon-cli from its own help texts, so
# both always say what the program says. Run at build time:
#
#   cmake -DCLI=path/to/quillon-cli -DHELP2MAN=path/to/help2man -DVERSION=x.y.z
#         -DOUT=build/dir -P cmake/cli_docs.cmake
#
# Writes OUT/man/man1/quillon-cli.1, OUT/man/man1/quillon-cli-VERB.1 for every verb (git-style
# pages), and OUT/bash-completion/quillon-cli. Without HELP2MAN only the completion is made.

foreach(var CLI VERSION OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "cli_docs.cmake: ${var} is not set")
  endif()
endforeach()

function(run_help out_var)
  execute_process(COMMAND "${CLI}" ${ARGN} --help OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cli_docs.cmake: ${CLI} ${ARGN} --help exited with ${rc}")
  endif()
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

# The verbs and their one-line help, from the list under "Subcommands:".
run_help(top)
string(REPLACE ";" "\\;" top "${top}")
string(REPLACE "\n" ";" top_lines "${top}")
set(verbs)
set(in_list FALSE)
foreach(line IN LISTS top_lines)
  if(line MATCHES "^Subcommands:")
    set(in_list TRUE)
  elseif(in_list)
    if(line MATCHES "^  ([a-z0-9-]+) +(.*)$")
      list(APPEND verbs "${CMAKE_MATCH_1}")
      set("summary_${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}")
    else()
      break()
    endif()
  endif()
endforeach()
if(NOT verbs)
  message(FATAL_ERROR "cli_docs.cmake: no verbs found in the help of ${CLI}")
endif()

# ---- manual pages
if(HELP2MAN)
  set(man_dir "${OUT}/man/man1")
  set(work "${OUT}/man/work")
  file(REMOVE_RECURSE "${man_dir}" "${work}")
  file(MAKE_DIRECTORY "${man_dir}" "${work}")
  set(see_also "[SEE ALSO]\n")
  foreach(verb IN LISTS verbs)
    string(APPEND see_also ".BR quillon-cli-${verb} (1)\n")
  endforeach()
  string(APPEND see_also "\n\"quillon-cli VERB --help\" shows the same text as each page.\n")
  file(WRITE "${work}/see-also.h2m" "${see_also}")
  execute_process(COMMAND "${HELP2MAN}" -N --no-discard-stderr "--version-string=${VERSION}"
                          "--name=the commands of the Quillon editor for AFS, XPR and CAT files"
                          "--include=${work}/see-also.h2m" -o "${man_dir}/quillon-cli.1" "${CLI}"
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cli_docs.cmake: help2man failed for quillon-cli")
  endif()
  # Each verb's page is named quillon-cli-VERB: help2man names a page after the program it
  # runs, so it runs the program under that name (a link, or a copy where links cannot be made).
  file(WRITE "${work}/verb-see-also.h2m" "[SEE ALSO]\n.BR quillon-cli (1)\n")
  foreach(verb IN LISTS verbs)
    set(alias "${work}/quillon-cli-${verb}")
    file(CREATE_LINK "${CLI}" "${alias}" RESULT link_rc SYMBOLIC COPY_ON_ERROR)
    execute_process(COMMAND "${HELP2MAN}" -N --no-discard-stderr "--version-string=${VERSION}"
                            "--help-option=${verb} --help" "--name=${summary_${verb}}"
                            "--include=${work}/verb-see-also.h2m" -o "${man_dir}/quillon-cli-${verb}.1" "${alias}"
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "cli_docs.cmake: help2man failed for quillon-cli ${verb}")
    endif()
  endforeach()
  file(REMOVE_RECURSE "${work}")
endif()

# ---- bash completion
# Every verb's options from its help: a line "  -q,--quiet    text" is a flag; a line
# "  --object I    text" takes a value; "TYPE:{a,b}" lists the values it takes.
set(cases "")
foreach(verb IN LISTS verbs)
  run_help(help ${verb})
  string(REPLACE ";" "\\;" help "${help}")
  string(REPLACE "\n" ";" lines "${help}")
  set(opts "")
  set(value_opts "")
  set(choice_cases "")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^  (-[^ ]+)(.*)$")
      continue()
    endif()
    set(names "${CMAKE_MATCH_1}")
    set(rest "${CMAKE_MATCH_2}")
    string(REPLACE "," " " names "${names}")
    string(APPEND opts " ${names}")
    # What CLI11 adds after the names of a flag ("Excludes: --object") is no value.
    set(type "")
    if(rest MATCHES "^ ([^ ]+)")
      set(type "${CMAKE_MATCH_1}")
    endif()
    if(type AND NOT type MATCHES "^(Excludes|Needs):")
      string(REPLACE " " "|" pattern "${names}")
      string(APPEND value_opts " ${names}")
      if(type MATCHES "^0\\|1\\|2")
        string(APPEND choice_cases "                ${pattern}) COMPREPLY=($(compgen -W \"0 1 2\" -- \"$cur\")); return ;;\n")
      elseif(type MATCHES ":\\{([^}]*)\\}")
        string(REPLACE "," " " choices "${CMAKE_MATCH_1}")
        string(APPEND choice_cases "                ${pattern}) COMPREPLY=($(compgen -W \"${choices}\" -- \"$cur\")); return ;;\n")
      elseif(type MATCHES "^[A-Z]$|^N$|^INT|^UINT|^W$|^H$|^J$|^I$")
        string(APPEND choice_cases "                ${pattern}) return ;;\n")
      endif()
    endif()
  endforeach()
  string(STRIP "${opts}" opts)
  string(STRIP "${value_opts}" value_opts)
  string(APPEND cases "        ${verb})\n            opts=\"${opts}\"\n            values=\"${value_opts}\"\n")
  if(choice_cases)
    string(APPEND cases "            if [[ \" $values \" == *\" $prev \"* ]]; then\n            case $prev in\n${choice_cases}            esac\n            fi\n")
  endif()
  string(APPEND cases "            ;;\n")
endforeach()
string(REPLACE ";" " " verb_words "${verbs}")

file(MAKE_DIRECTORY "${OUT}/bash-completion")
file(WRITE "${OUT}/bash-completion/quillon-cli" "# bash completion for quillon-cli ${VERSION}; made at build time from its help texts.
_quillon_cli() {
    local cur prev words cword
    if declare -F _init_completion >/dev/null; then
        _init_completion || return
    else
        cur=\${COMP_WORDS[COMP_CWORD]}
        prev=\${COMP_WORDS[COMP_CWORD-1]}
        words=(\"\${COMP_WORDS[@]}\")
        cword=$COMP_CWORD
    fi
    local verbs=\"${verb_words}\"
    if ((cword == 1)); then
        COMPREPLY=($(compgen -W \"$verbs -h --help --version\" -- \"$cur\"))
        return
    fi
    local opts= values=
    case \${words[1]} in
${cases}        *) return ;;
    esac
    # The value of an option without a list of values: a file name.
    if [[ \" $values \" == *\" $prev \"* ]]; then
        if declare -F _filedir >/dev/null; then _filedir; else COMPREPLY=($(compgen -f -- \"$cur\")); fi
        return
    fi
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W \"$opts\" -- \"$cur\"))
    elif declare -F _filedir >/dev/null; then
        _filedir
    else
        COMPREPLY=($(compgen -f -- \"$cur\"))
    fi
}
complete -F _quillon_cli quillon-cli
")
