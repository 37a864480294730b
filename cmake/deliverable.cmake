# add_deliverable(<name> ENTRY <symbol> DESCRIPTION <words> SOURCES ... LIBS ... IMPORTS ...
#                 [DELAY_IMPORTS ...] [COMPILE_OPTIONS ...] [DEFINITIONS ...]):
# a 32-bit GUI-subsystem program that links no C or C++ runtime: its own entry point, the
# freestanding support object (memcpy, operator new over the heap, ...), libgcc for 64-bit
# arithmetic and stack probes, and only the import libraries it names. The DLLs named in
# DELAY_IMPORTS are loaded on their first call instead of before the entry point
# (foundation/delay_load.h). COMPILE_OPTIONS and DEFINITIONS apply to its own sources.
# DESCRIPTION is the FileDescription of its version resource (resources/version.rc).
function(add_deliverable name)
  cmake_parse_arguments(D "" "ENTRY;DESCRIPTION" "SOURCES;LIBS;IMPORTS;DELAY_IMPORTS;COMPILE_OPTIONS;DEFINITIONS" ${ARGN})
  set(link_options -nostdlib -nostartfiles -Wl,--gc-sections -s -Wl,-e,_${D_ENTRY} -Wl,--subsystem,windows:6.0
      -Wl,--dynamicbase -Wl,--nxcompat)
  set(sources ${D_SOURCES} $<TARGET_OBJECTS:freestanding> ${CMAKE_SOURCE_DIR}/resources/app.rc)
  add_executable(${name} WIN32 ${sources})
  target_link_options(${name} PRIVATE ${link_options})
  target_compile_options(${name} PRIVATE ${D_COMPILE_OPTIONS})
  target_compile_definitions(${name} PRIVATE ${D_DEFINITIONS})
  set(delay_libs)
  if(D_DELAY_IMPORTS)
    # GNU ld keeps the stub code of an import-library member only when its symbol is
    # referenced, while the delay stubs' table entries point at that code: the program is
    # linked once with the ordinary import libraries, and the functions it imports from the
    # delayed DLLs are then named with -u for the real link (a response file).
    add_executable(${name}_bound WIN32 ${sources})
    target_link_options(${name}_bound PRIVATE ${link_options})
    target_compile_options(${name}_bound PRIVATE ${D_COMPILE_OPTIONS})
    target_compile_definitions(${name}_bound PRIVATE ${D_DEFINITIONS})
    target_link_libraries(${name}_bound PRIVATE ${D_LIBS} ${D_IMPORTS} ${D_DELAY_IMPORTS} gcc)
    set_target_properties(${name}_bound PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/delay)
    set(defs)
    foreach(dll IN LISTS D_DELAY_IMPORTS)
      delay_import_library(${dll})
      list(APPEND delay_libs delay_${dll})
      list(APPEND defs ${CMAKE_BINARY_DIR}/delay/${dll}.def)
    endforeach()
    set(rsp ${CMAKE_BINARY_DIR}/delay/${name}.rsp)
    add_custom_command(OUTPUT ${rsp}
      COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DPROGRAM=$<TARGET_FILE:${name}_bound> "-DDEFS=${defs}"
              -DRSP=${rsp} -P ${CMAKE_SOURCE_DIR}/cmake/delay_import_uses.cmake
      DEPENDS ${name}_bound ${CMAKE_SOURCE_DIR}/cmake/delay_import_uses.cmake ${delay_libs} VERBATIM)
    add_custom_target(${name}_delay_uses DEPENDS ${rsp})
    add_dependencies(${name} ${name}_delay_uses)
    target_link_options(${name} PRIVATE @${rsp})
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${rsp})
    target_sources(${name} PRIVATE $<TARGET_OBJECTS:delay_load>)
  endif()
  # Static libraries first, then what they import, then libgcc.
  target_link_libraries(${name} PRIVATE ${D_LIBS} ${D_IMPORTS} ${delay_libs} gcc)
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

# delay_import_library(<dll>): the target delay_<dll>, the delay-import library of the system
# DLL <dll> (foundation/delay_load.h), made with dlltool from the names in mingw-w64's import
# library of the same DLL.
function(delay_import_library dll)
  if(TARGET delay_${dll})
    return()
  endif()
  execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=lib${dll}.a OUTPUT_VARIABLE import_lib
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(def ${CMAKE_BINARY_DIR}/delay/${dll}.def)
  set(lib ${CMAKE_BINARY_DIR}/delay/lib${dll}_delay.a)
  add_custom_command(OUTPUT ${lib}
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DIMPORT_LIB=${import_lib} -DDLL=${dll}.dll -DDEF=${def}
            -P ${CMAKE_SOURCE_DIR}/cmake/delay_import_def.cmake
    COMMAND ${CMAKE_DLLTOOL} -m i386 -k -d ${def} -y ${lib}
    DEPENDS ${CMAKE_SOURCE_DIR}/cmake/delay_import_def.cmake ${import_lib} VERBATIM)
  add_custom_target(delay_${dll}_lib DEPENDS ${lib})
  add_library(delay_${dll} STATIC IMPORTED GLOBAL)
  set_target_properties(delay_${dll} PROPERTIES IMPORTED_LOCATION ${lib})
  add_dependencies(delay_${dll} delay_${dll}_lib)
endfunction()
