# One public header of the kit as it is installed: the kit's own includes,
# "folder/name.h", become <upleech/folder/name.h>, so that an installed door
# includes the kit under its own name only. A public header that includes a
# header outside the public list stops the build: it would not be installed.
#
#   cmake -DIN=door/output.h -DOUT=... -DROOT=src -DPUBLIC="a.h;b.h" -P PublicHeader.cmake
cmake_policy(SET CMP0057 NEW)  # if(... IN_LIST ...)
file(READ ${ROOT}/${IN} text)
string(REGEX MATCHALL "#include \"[^\"]+\"" includes "${text}")
foreach(line ${includes})
  string(REGEX REPLACE "#include \"([^\"]+)\"" "\\1" header "${line}")
  if(NOT header IN_LIST PUBLIC)
    message(FATAL_ERROR "${IN} includes ${header}, which is not a public header of the kit "
                        "(UPLEECH_PUBLIC_HEADERS in CMakeLists.txt)")
  endif()
endforeach()
string(REGEX REPLACE "#include \"([^\"]+)\"" "#include <upleech/\\1>" text "${text}")
file(WRITE ${OUT}.tmp "${text}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
