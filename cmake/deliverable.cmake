# add_deliverable(<name> ENTRY <symbol> DESCRIPTION <words> SOURCES ... LIBS ... IMPORTS ...
#                 [DELAY_IMPORTS ...] [CORE_FIRST ...] [COMPILE_OPTIONS ...] [DEFINITIONS ...]):
# a 32-bit GUI-subsystem program that links no C or C++ runtime: its own entry point, the
# freestanding support object (memcpy, operator new over the heap, ...), libgcc for 64-bit
# arithmetic and stack probes, and only the import libraries it names. The DLLs named in
# DELAY_IMPORTS are loaded on their first call instead of before the entry point
# (foundation/delay_load.h); of those, the functions of the DLLs in CORE_FIRST are first
# looked for in kernelbase (delayLoadFromCore there). COMPILE_OPTIONS and DEFINITIONS apply
# to its own sources.
# DESCRIPTION is the FileDescription of its version resource (resources/version.rc).
function(add_deliverable name)
  cmake_parse_arguments(D "" "ENTRY;DESCRIPTION" "SOURCES;LIBS;IMPORTS;DELAY_IMPORTS;CORE_FIRST;COMPILE_OPTIONS;DEFINITIONS" ${ARGN})
  set(link_options -nostdlib -nostartfiles -Wl,--gc-sections -s -Wl,-e,_${D_ENTRY} -Wl,--subsystem,windows:6.0
      -Wl,--dynamicbase -Wl,--nxcompat)
  # The program's own sources are compiled once, for the link below and (with DELAY_IMPORTS)
  # for the first link as well.
  add_library(${name}_code OBJECT ${D_SOURCES})
  target_compile_options(${name}_code PRIVATE ${D_COMPILE_OPTIONS})
  target_compile_definitions(${name}_code PRIVATE ${D_DEFINITIONS})
  target_link_libraries(${name}_code PRIVATE ${D_LIBS})
  set(sources $<TARGET_OBJECTS:${name}_code> $<TARGET_OBJECTS:freestanding> ${CMAKE_SOURCE_DIR}/resources/app.rc)
  add_executable(${name} WIN32 ${sources})
  target_link_options(${name} PRIVATE ${link_options})
  if(D_DELAY_IMPORTS)
    # The program is linked once with the ordinary import libraries; the functions that link
    # imports from the delayed DLLs make the delay-import tables of the real one
    # (cmake/delay_import_table.cmake), an object that defines their __imp_ symbols.
    add_executable(${name}_bound WIN32 ${sources})
    target_link_options(${name}_bound PRIVATE ${link_options})
    target_link_libraries(${name}_bound PRIVATE ${D_LIBS} ${D_IMPORTS} ${D_DELAY_IMPORTS} gcc)
    set_target_properties(${name}_bound PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/delay)
    set(import_libs)
    foreach(dll IN LISTS D_DELAY_IMPORTS)
      execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=lib${dll}.a OUTPUT_VARIABLE import_lib
                      OUTPUT_STRIP_TRAILING_WHITESPACE)
      list(APPEND import_libs ${import_lib})
    endforeach()
    set(table ${CMAKE_BINARY_DIR}/delay/${name}_delay_imports.s)
    add_custom_command(OUTPUT ${table}
      COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DNM=${CMAKE_NM} -DPROGRAM=$<TARGET_FILE:${name}_bound>
              "-DDLLS=${D_DELAY_IMPORTS}" "-DIMPORT_LIBS=${import_libs}" "-DCORE_FIRST=${D_CORE_FIRST}"
              -DOUT=${table}
              -P ${CMAKE_SOURCE_DIR}/cmake/delay_import_table.cmake
      DEPENDS ${name}_bound ${CMAKE_SOURCE_DIR}/cmake/delay_import_table.cmake ${import_libs} VERBATIM)
    target_sources(${name} PRIVATE ${table} $<TARGET_OBJECTS:delay_load>)
  endif()
  # Static libraries first, then what they import, then libgcc.
  target_link_libraries(${name} PRIVATE ${D_LIBS} ${D_IMPORTS} gcc)
  set_target_properties(${name} PROPERTIES OUTPUT_NAME ${name} RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  program_version(${name} "${D_DESCRIPTION}")
  if(D_DELAY_IMPORTS)
    program_version(${name}_bound "${D_DESCRIPTION}")
  endif()
endfunction()

# The project's version resource for target, with its FileDescription.
function(program_version target description)
  target_compile_definitions(${target} PRIVATE PROGRAM_NAME=${target} "PROGRAM_DESCRIPTION=${description}")
  set_property(SOURCE ${CMAKE_SOURCE_DIR}/resources/app.rc ${CMAKE_SOURCE_DIR}/resources/tool_version.rc
               APPEND PROPERTY OBJECT_DEPENDS ${CMAKE_SOURCE_DIR}/resources/version.rc
               ${CMAKE_SOURCE_DIR}/resources/app.ico ${CMAKE_SOURCE_DIR}/resources/app.manifest
               ${CMAKE_BINARY_DIR}/generated/project_version.h)
endfunction()

# Tools and tests: ordinary console programs with the runtime on top of the same libraries.
# With DESCRIPTION, a vendor tool: the project's version resource (resources/version.rc).
function(add_tool name)
  cmake_parse_arguments(T "" "DESCRIPTION" "SOURCES;LIBS" ${ARGN})
  if(T_DESCRIPTION)
    add_executable(${name} ${T_SOURCES} ${CMAKE_SOURCE_DIR}/resources/tool_version.rc)
    program_version(${name} "${T_DESCRIPTION}")
  else()
    add_executable(${name} ${T_SOURCES})
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} kernel32 advapi32 shell32 shlwapi ole32 mpr user32)
  target_link_options(${name} PRIVATE -static -municode)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endfunction()
