# add_deliverable(<name> ENTRY <symbol> DESCRIPTION <words> SOURCES ... LIBS ... IMPORTS ...):
# a 32-bit GUI-subsystem program that links no C or C++ runtime: its own entry point, the
# freestanding support object (memcpy, operator new over the heap, ...), libgcc for 64-bit
# arithmetic and stack probes, and only the import libraries it names. DESCRIPTION is the
# FileDescription of its version resource (resources/version.rc).
function(add_deliverable name)
  cmake_parse_arguments(D "" "ENTRY;DESCRIPTION" "SOURCES;LIBS;IMPORTS" ${ARGN})
  add_executable(${name} WIN32 ${D_SOURCES} $<TARGET_OBJECTS:freestanding>
                 ${CMAKE_SOURCE_DIR}/resources/app.rc)
  target_link_options(${name} PRIVATE -nostdlib -nostartfiles -Wl,--gc-sections -s
                      -Wl,-e,_${D_ENTRY} -Wl,--subsystem,windows:6.0 -Wl,--dynamicbase -Wl,--nxcompat)
  # Static libraries first, then what they import, then libgcc.
  target_link_libraries(${name} PRIVATE ${D_LIBS} ${D_IMPORTS} gcc)
  set_target_properties(${name} PROPERTIES OUTPUT_NAME ${name} RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  program_version(${name} "${D_DESCRIPTION}")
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
