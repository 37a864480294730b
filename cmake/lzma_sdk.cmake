# The LZMA SDK (C sources of Debian's 7zip source package, unpacked by ./run deps) as a
# static library built with the deliverables' flags. Its memory comes from our own
# g_Alloc / g_BigAlloc (foundation/memory.cpp), so the SDK's Alloc.c is not compiled.
set(LZMA_SDK_DIR "${CMAKE_BINARY_DIR}/cache/lzma-sdk/C" CACHE PATH "LZMA SDK C folder")
if(NOT EXISTS "${LZMA_SDK_DIR}/LzmaLib.c")
  message(FATAL_ERROR "LZMA SDK not found in ${LZMA_SDK_DIR}; run ./run deps")
endif()
add_library(lzma STATIC
  ${LZMA_SDK_DIR}/LzmaLib.c ${LZMA_SDK_DIR}/LzmaDec.c ${LZMA_SDK_DIR}/LzmaEnc.c
  ${LZMA_SDK_DIR}/LzFind.c ${LZMA_SDK_DIR}/LzFindMt.c ${LZMA_SDK_DIR}/LzFindOpt.c
  ${LZMA_SDK_DIR}/Threads.c ${LZMA_SDK_DIR}/CpuArch.c ${LZMA_SDK_DIR}/Bra86.c ${LZMA_SDK_DIR}/Lzma86Dec.c)
target_include_directories(lzma SYSTEM PUBLIC ${LZMA_SDK_DIR})
# Threads through CreateThread, not the C runtime's _beginthreadex.
target_compile_definitions(lzma PRIVATE USE_THREADS_CreateThread)
target_compile_options(lzma PRIVATE -w)
target_link_libraries(lzma PUBLIC foundation)
