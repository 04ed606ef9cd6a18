# The manual pages of the Windows ZIP, as standalone HTML files rendered by
# mandoc when configuring.
#
# The pages' SEE ALSO names every program of the POSIX build, one of which
# (setctl-cmd) the ZIP does not carry, and Slurm's commands; a Windows
# reader gets a SEE ALSO of its own
# instead, linking the pages that are beside it and saying where the others
# are. The examples are a Windows console's: the source marks a Windows
# example after each POSIX one, shown here in its place. The source pages
# stay as they are for the POSIX package.
#
# mandoc's own style leaves a page raw in a browser (serif text across the
# whole window, headings as underlined links, a step's number on a line of
# its own, each line of an example followed by an empty one): manual.css
# takes its place, inline, so that a page needs nothing beside it.

# setctl_windows_see_also(PAGE ZIP_PAGES OUT): in OUT, the man(7) source of
# a SEE ALSO section for PAGE (a name such as setctl-check) that links the
# other ZIP_PAGES.
function(setctl_windows_see_also page zip_pages out)
  set(text ".SH \"SEE ALSO\"\n")
  set(others ${zip_pages})
  list(REMOVE_ITEM others ${page})
  list(LENGTH others count)
  set(index 0)
  foreach(other IN LISTS others)
    math(EXPR index "${index} + 1")
    string(REPLACE "-" "\\-" shown ${other})
    set(after ",")
    if(index EQUAL count)
      set(after ".")
    endif()
    string(APPEND text ".UR ${other}.html\n.BR ${shown} (1)\n.UE ${after}\n")
  endforeach()
  string(APPEND text [=[
.PP
These pages are in the
.B doc
folder of the Windows ZIP, and
.B README.txt
beside it says how to install and run the programs.
.B setctl\-cmd
(the command interpreter of the POSIX build; on Windows the system's
.B cmd.exe
makes the copies) is a POSIX tool: it and its manual come with the POSIX
build, not with this ZIP.
Slurm studies run from a POSIX host.
]=])
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# setctl_windows_examples(SOURCE MAN OUT): in OUT, the man(7) text MAN with
# each of its POSIX examples replaced by its Windows one. A page marks them:
#
#   .\" example-posix (anything may follow on this line)
#   ...the POSIX example, which man shows...
#   .\" example-windows
#   .ig
#   ...the Windows example, which man skips...
#   ..
#   .\" example-end
#
# so that one source serves both: the .deb installs it as it is, and the
# ZIP's page shows what a Windows console does. Stops the configure when a
# mark is missing or out of order, rather than ship a page with both.
function(setctl_windows_examples source man out)
  set(posix_mark [=[.\" example-posix]=])
  set(windows_mark "\n.\\\" example-windows\n.ig\n")
  set(end_mark "\n..\n.\\\" example-end\n")
  string(LENGTH "${windows_mark}" windows_length)
  string(LENGTH "${end_mark}" end_length)
  set(rest "${man}")
  set(result "")
  while(TRUE)
    string(FIND "${rest}" "\n${posix_mark}" posix)
    if(posix LESS 0)
      break()
    endif()
    math(EXPR posix "${posix} + 1")
    string(SUBSTRING "${rest}" 0 ${posix} text)
    string(SUBSTRING "${rest}" ${posix} -1 rest)
    string(FIND "${rest}" "${windows_mark}" windows)
    string(FIND "${rest}" "${end_mark}" end)
    string(FIND "${rest}" "\n${posix_mark}" next)
    if(windows LESS 0 OR end LESS windows OR (next GREATER_EQUAL 0 AND next LESS end))
      message(FATAL_ERROR "${source}: an example-posix mark without its example-windows, "
        ".ig, .. and example-end after it")
    endif()
    math(EXPR start "${windows} + ${windows_length}")
    math(EXPR length "${end} + 1 - ${start}")
    string(SUBSTRING "${rest}" ${start} ${length} example)
    math(EXPR after "${end} + ${end_length}")
    string(SUBSTRING "${rest}" ${after} -1 rest)
    string(APPEND result "${text}${example}")
  endwhile()
  string(APPEND result "${rest}")
  if(result MATCHES "\n\\.\\\\\" example-")
    message(FATAL_ERROR "${source}: an example mark outside an example-posix block")
  endif()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# setctl_render_windows_manual(SOURCE HTML ZIP_PAGES): renders the man(7)
# page SOURCE into the HTML file HTML, with its Windows examples, the SEE
# ALSO above and the stylesheet inline. Stops the configure when mandoc cannot render it.
function(setctl_render_windows_manual source html zip_pages)
  get_filename_component(page ${source} NAME_WE)
  file(READ ${source} man)
  setctl_windows_examples(${source} "${man}" man)
  # mandoc's HTML drops an empty line of an example, where man shows one
  # (a report's blank lines between its parts): .sp is what roff reads an
  # empty line as, and mandoc renders it. Twice, for empty lines in a row.
  string(REPLACE "\n\n" "\n.sp\n" man "${man}")
  string(REPLACE "\n\n" "\n.sp\n" man "${man}")
  string(REGEX MATCH "\n\\.SH \"?SEE ALSO\"?[ \t]*\n" heading "${man}")
  if(heading)
    string(FIND "${man}" "${heading}" start)
    math(EXPR start "${start} + 1")
    string(SUBSTRING "${man}" 0 ${start} before)
    string(SUBSTRING "${man}" ${start} -1 rest)
    # What follows the section, if anything does.
    string(SUBSTRING "${rest}" 1 -1 after_heading)
    string(FIND "${after_heading}" "\n.SH " next)
    set(after "")
    if(next GREATER_EQUAL 0)
      math(EXPR next "${next} + 1")
      string(SUBSTRING "${after_heading}" ${next} -1 after)
    endif()
  else()
    set(before "${man}\n")
    set(after "")
  endif()
  setctl_windows_see_also(${page} "${zip_pages}" see_also)
  get_filename_component(folder ${html} DIRECTORY)
  set(variant ${folder}/${page}.windows.1)
  file(WRITE ${variant} "${before}${see_also}${after}")

  execute_process(COMMAND ${SETCTL_MANDOC} -man -Thtml ${variant}
    OUTPUT_VARIABLE rendered ERROR_VARIABLE mandoc_errors RESULT_VARIABLE mandoc_status)
  if(NOT mandoc_status EQUAL 0)
    message(FATAL_ERROR "mandoc cannot render ${source} (status ${mandoc_status}): ${mandoc_errors}")
  endif()

  string(FIND "${rendered}" "<style>" style_start)
  string(FIND "${rendered}" "</style>" style_end)
  if(style_start LESS 0 OR style_end LESS style_start)
    message(FATAL_ERROR "mandoc's page of ${source} has no <style> block to replace")
  endif()
  file(READ ${SETCTL_MANUAL_CSS} css)
  string(SUBSTRING "${rendered}" 0 ${style_start} head)
  string(SUBSTRING "${rendered}" ${style_end} -1 tail)
  set(rendered "${head}<style>\n${css}</style>${tail}")
  # Within an example mandoc may end a line twice, with the line's own end
  # and a <br/>, which a browser shows as an empty line after each.
  set(rest "${rendered}")
  set(rendered "")
  while(TRUE)
    string(FIND "${rest}" "<pre" open)
    if(open LESS 0)
      break()
    endif()
    string(SUBSTRING "${rest}" 0 ${open} text)
    string(SUBSTRING "${rest}" ${open} -1 rest)
    string(FIND "${rest}" "</pre>" close)
    if(close LESS 0)
      message(FATAL_ERROR "mandoc's page of ${source} has a <pre> without its end")
    endif()
    string(SUBSTRING "${rest}" 0 ${close} example)
    string(SUBSTRING "${rest}" ${close} -1 rest)
    string(REPLACE "\n<br/>\n" "\n" example "${example}")
    string(APPEND rendered "${text}${example}")
  endwhile()
  string(APPEND rendered "${rest}")
  # A numbered step (.IP 1.) is a tagged list to mandoc; its tag is marked so
  # that the number stands beside its text.
  string(REGEX REPLACE "<dt>([0-9]+\\.)</dt>" "<dt class=\"num\">\\1</dt>" rendered "${rendered}")
  file(WRITE ${html} "${rendered}")
endfunction()

set(SETCTL_MANUAL_CSS ${CMAKE_CURRENT_LIST_DIR}/manual.css)
