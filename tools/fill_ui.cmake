# Makes the served front-end folder: every file of ui/ copied unchanged, plus
# index.html filled from splash.template.html and accent.css, both from the
# brand settings; nothing else stays in it.
#   cmake -DUI_SRC=<ui> -DBRAND=<brand.json> -DOUT=<dir> -P fill_ui.cmake
cmake_minimum_required(VERSION 3.25)

foreach(v UI_SRC BRAND OUT)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "fill_ui: ${v} not set")
  endif()
endforeach()

file(READ "${BRAND}" brand)
string(JSON product GET "${brand}" productName)
string(JSON subtitle GET "${brand}" subtitle)
string(JSON publisher GET "${brand}" publisher)
string(JSON accent GET "${brand}" accent)
string(JSON nframes LENGTH "${brand}" frames)
set(frames "[")
math(EXPR last "${nframes} - 1")
foreach(i RANGE ${last})
  string(JSON f GET "${brand}" frames ${i})
  if(i GREATER 0)
    string(APPEND frames ",")
  endif()
  string(APPEND frames "\"${f}\"")
endforeach()
string(APPEND frames "]")

if(NOT EXISTS "${UI_SRC}/splash.template.html")
  message(FATAL_ERROR "fill_ui: ${UI_SRC}/splash.template.html not found")
endif()

file(MAKE_DIRECTORY "${OUT}")
file(GLOB sources RELATIVE "${UI_SRC}" "${UI_SRC}/*")
set(made index.html accent.css)
foreach(f ${sources})
  if(NOT IS_DIRECTORY "${UI_SRC}/${f}")
    file(COPY_FILE "${UI_SRC}/${f}" "${OUT}/${f}" ONLY_IF_DIFFERENT)
    list(APPEND made "${f}")
  endif()
endforeach()

file(READ "${UI_SRC}/splash.template.html" page)
# file(READ) drops the CR of CR LF line ends: when every line lost one, put
# them back so that index.html keeps the template's bytes.
file(SIZE "${UI_SRC}/splash.template.html" template_size)
string(LENGTH "${page}" read_size)
string(REGEX MATCHALL "\n" line_feeds "${page}")
list(LENGTH line_feeds line_count)
math(EXPR dropped "${template_size} - ${read_size}")
set(crlf FALSE)
if(line_count GREATER 0 AND dropped EQUAL line_count)
  set(crlf TRUE)
endif()
string(REPLACE "{{PRODUCT_NAME}}" "${product}" page "${page}")
string(REPLACE "{{SPLASH_SUBTITLE}}" "${subtitle}" page "${page}")
string(REPLACE "{{PUBLISHER}}" "${publisher}" page "${page}")
string(REPLACE "{{SPLASH_FRAMES}}" "${frames}" page "${page}")
if(crlf)
  string(REPLACE "\n" "\r\n" page "${page}")
endif()
file(WRITE "${OUT}/index.html.tmp" "${page}")
file(COPY_FILE "${OUT}/index.html.tmp" "${OUT}/index.html" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}/index.html.tmp")

file(WRITE "${OUT}/accent.css.tmp"
  "/* Written by the build step from the brand settings: this tool's own accent. */\n:root { --vxq-accent: ${accent}; }\n")
file(COPY_FILE "${OUT}/accent.css.tmp" "${OUT}/accent.css" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}/accent.css.tmp")

# A file removed from ui/ must not stay here to be served.
file(GLOB present RELATIVE "${OUT}" "${OUT}/*")
foreach(f ${present})
  if(NOT f IN_LIST made)
    file(REMOVE_RECURSE "${OUT}/${f}")
  endif()
endforeach()
