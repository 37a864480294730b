# cmake -DOBJDUMP=<objdump> -DNM=<nm> -DPROGRAM=<exe> "-DDLLS=<a;b>" "-DIMPORT_LIBS=<liba.a;libb.a>"
#       "-DCORE_FIRST=<b>" -DOUT=<out.s> -P delay_import_table.cmake
# Writes the delay-import tables (foundation/delay_load.h) of the functions that PROGRAM, linked
# with the ordinary import libraries, imports from the DLLs DLLS (i386 assembly). Per DLL: the
# descriptor (relative addresses), its module handle, the import address table, whose slots are
# the __imp_ symbols the compiler's calls go through and start at their stubs, the name table
# with the hint/name entries, and the stubs: a 5-byte call into the DLL's trap each. The trap
# derives the slot from its return address, binds it with __delayLoadHelper2 and jumps to the
# function with the caller's stack as it was; the traps of the DLLs in CORE_FIRST (a part of
# DLLS) bind with delayLoadFromCore instead, which looks in kernelbase first. The decorated
# names (stdcall's @<bytes>) come from IMPORT_LIBS, the import libraries of the same DLLs.
cmake_policy(SET CMP0057 NEW)  # if(IN_LIST) in script mode
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot read the imports of ${PROGRAM}")
endif()
string(TOLOWER "${dump}" dump_lower)

set(rdata "")
set(data "")
set(text "")
set(bss "")
foreach(dll IN ZIP_LISTS DLLS IMPORT_LIBS)
  set(dll ${dll_0})
  # The function names objdump lists under this DLL's "DLL Name:" line, up to the next one.
  string(FIND "${dump_lower}" "dll name: ${dll}.dll" start)
  if(start EQUAL -1)
    continue()
  endif()
  string(SUBSTRING "${dump}" ${start} -1 rest)
  string(FIND "${rest}" "\n\n" end)
  string(SUBSTRING "${rest}" 0 ${end} block)
  # Each import is "\t<vma>\t<hint>  <name>", the hint right-aligned in five columns.
  string(REGEX MATCHALL "\n\t[0-9a-f]+\t *[0-9]+  [^\n]*" entries "${block}")
  if(NOT entries)
    continue()
  endif()
  execute_process(COMMAND ${NM} -g --defined-only ${dll_1} OUTPUT_VARIABLE symbols ERROR_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot read ${dll_1}")
  endif()
  string(REGEX MATCHALL " I __imp__[^\n]+" imports "${symbols}")
  foreach(line IN LISTS imports)
    string(SUBSTRING "${line}" 10 -1 decorated)
    string(REGEX REPLACE "@[0-9]+$" "" plain "${decorated}")
    set(decorated_${plain} ${decorated})
  endforeach()

  string(APPEND rdata
    "\t.p2align 2\ndelay_descriptor_${dll}:\n"
    "\t.long 1\n\t.rva delay_name_${dll}, delay_module_${dll}, delay_slots_${dll}, delay_names_${dll}\n"
    "\t.long 0, 0, 0\n"
    "delay_names_${dll}:\n")
  set(slots "\t.p2align 2\ndelay_slots_${dll}:\n")
  set(hints "delay_name_${dll}:\n\t.asciz \"${dll}.dll\"\n")
  set(stubs "delay_stubs_${dll}:\n")
  set(index 0)
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE "^\n\t[0-9a-f]+\t *([0-9]+)  ([^ \t]+).*$" "\\1;\\2" fields "${entry}")
    list(GET fields 0 hint)
    list(GET fields 1 name)
    if(NOT DEFINED decorated_${name})
      message(FATAL_ERROR "${PROGRAM} imports ${name} from ${dll}.dll, which ${dll_1} does not name")
    endif()
    set(symbol __imp__${decorated_${name}})
    string(APPEND rdata "\t.rva delay_hint_${dll}_${index}\n")
    string(APPEND hints "\t.p2align 1\ndelay_hint_${dll}_${index}:\n\t.short ${hint}\n\t.asciz \"${name}\"\n")
    string(APPEND slots "\t.globl ${symbol}\n${symbol}:\n\t.long delay_stubs_${dll}+${index}*5\n")
    string(APPEND stubs "\tcall delay_trap_${dll}\n")
    math(EXPR index "${index} + 1")
  endforeach()
  string(APPEND rdata "\t.long 0\n${hints}")
  string(APPEND data "${slots}\t.long 0\n")
  string(APPEND bss "\t.p2align 2\ndelay_module_${dll}:\n\t.space 4\n")
  set(helper ___delayLoadHelper2@8)
  if(dll IN_LIST CORE_FIRST)
    set(helper _delayLoadFromCore@8)
  endif()
  # The stub's return address is delay_stubs + 5 * (index + 1); 0xCCCCCCCD is the inverse of 5
  # modulo 2^32, so that the product is the index. ecx and edx are kept for the function.
  string(APPEND text "${stubs}"
    "delay_trap_${dll}:\n"
    "\tpopl %eax\n\tpushl %ecx\n\tpushl %edx\n"
    "\tsubl $delay_stubs_${dll}+5, %eax\n"
    "\timull $0xCCCCCCCD, %eax, %eax\n"
    "\tleal delay_slots_${dll}(,%eax,4), %eax\n"
    "\tpushl %eax\n\tpushl $delay_descriptor_${dll}\n"
    "\tcall ${helper}\n"
    "\tpopl %edx\n\tpopl %ecx\n\tjmp *%eax\n")
endforeach()

file(WRITE ${OUT}.new
  "# Generated from the imports of ${PROGRAM} (cmake/delay_import_table.cmake).\n"
  "\t.section .rdata,\"dr\"\n${rdata}"
  "\t.data\n${data}"
  "\t.bss\n${bss}"
  "\t.text\n${text}")
# An unchanged table keeps its object: the program is relinked only when its imports change.
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.new)
