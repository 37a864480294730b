# The build's own helpers, built for the build machine from tools/native (the host compiler,
# not the cross toolchain): text-pack packs the uninstaller's translations with mksetup's
# text pack writer. Only that target is built here; ./run build builds the whole native tree.
include(ExternalProject)
set(HOST_TOOLS_DIR ${CMAKE_BINARY_DIR}/host-tools)
set(HOST_TEXT_PACK ${HOST_TOOLS_DIR}/bin/text-pack)
ExternalProject_Add(host_tools
  SOURCE_DIR ${CMAKE_SOURCE_DIR}/tools/native
  BINARY_DIR ${HOST_TOOLS_DIR}
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=MinSizeRel -DLZMA_SDK_DIR=${LZMA_SDK_DIR}
  BUILD_COMMAND ${CMAKE_COMMAND} --build ${HOST_TOOLS_DIR} --target text-pack
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${HOST_TEXT_PACK})
