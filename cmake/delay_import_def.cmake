# cmake -DNM=<nm> -DIMPORT_LIB=<lib.a> -DDLL=<name.dll> -DDEF=<out.def> -P delay_import_def.cmake
# Writes a module definition that names every function the import library knows, so that
# dlltool can make the delay-import library of the same DLL.
execute_process(COMMAND ${NM} -g --defined-only ${IMPORT_LIB} OUTPUT_VARIABLE symbols ERROR_QUIET
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot read ${IMPORT_LIB}")
endif()
# Each import is "<address> I __imp__<name>"; stdcall names keep their @<bytes>.
string(REGEX MATCHALL " I __imp__[^\n]+" imports "${symbols}")
set(text "LIBRARY ${DLL}\nEXPORTS\n")
foreach(line IN LISTS imports)
  string(SUBSTRING "${line}" 10 -1 name)
  string(APPEND text "${name}\n")
endforeach()
file(WRITE ${DEF} "${text}")
