# SPDX-License-Identifier: MIT
# Renders a manual page as plain UTF-8 text for the Windows zip: groff's typographic hyphens and
# minus signs become the ASCII hyphen-minus, so that options copied from the text work, and the
# lines end in CR LF, as Windows editors expect.
#   cmake -DPAGE=man/tuq.1 -DOUTPUT=tuq.txt -P man_text.cmake
execute_process(COMMAND groff -man -t -Tutf8 -P-cbou ${PAGE}
  OUTPUT_VARIABLE text RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "groff could not render ${PAGE}")
endif()
string(REPLACE "‐" "-" text "${text}")  # U+2010, hyphen
string(REPLACE "−" "-" text "${text}")  # U+2212, minus sign
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
