# Fails unless the library's dynamic symbol table defines exactly the names of
# the exported interface: those of the names file, and an entry point and a checksum
# for each constructor and method in the C header's list.
# Run with -DLIBRARY=<path> -DEXPECTED=<names file> -DHEADER=<C header>.
execute_process(
  COMMAND nm -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE listing
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()

string(REPLACE "\n" ";" lines "${listing}")
set(exported "")
foreach(line IN LISTS lines)
  # "<address> <type> <name>"; a versioned name carries "@..." after it.
  if(line MATCHES "^[0-9a-fA-F]+ [A-Za-z] ([^@ ]+)")
    list(APPEND exported "${CMAKE_MATCH_1}")
  endif()
endforeach()

file(STRINGS ${EXPECTED} expected)
file(READ ${HEADER} header)
string(REGEX MATCH "#define INTERCOM_ENGINE_CHECKED_FUNCTIONS\\(X\\)[^\n]*\n([^\n]*\\\\\n)*[^\n]*\n"
       list_block "${header}")
string(REGEX MATCHALL "X\\(([a-z_]+)\\)" listed "${list_block}")
list(LENGTH listed listed_count)
if(listed_count EQUAL 0)
  message(FATAL_ERROR "no INTERCOM_ENGINE_CHECKED_FUNCTIONS list in ${HEADER}")
endif()
foreach(entry IN LISTS listed)
  string(REGEX REPLACE "X\\(([a-z_]+)\\)" "\\1" name "${entry}")
  list(APPEND expected intercom_engine_fn_${name} intercom_engine_checksum_${name})
endforeach()
list(SORT exported)
list(SORT expected)

set(extra ${exported})
list(REMOVE_ITEM extra ${expected})
set(missing ${expected})
list(REMOVE_ITEM missing ${exported})
if(extra OR missing)
  message(FATAL_ERROR "exported names differ\n  not in the interface: ${extra}\n  missing: ${missing}")
endif()
list(LENGTH exported count)
message(STATUS "${count} exported names, all of the interface")
