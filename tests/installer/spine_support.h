// Helpers of the installer spine and setupctl tests only: the handshake's wire bytes, named
// pipe ends, and product identifiers of their own per process and case. Paths, scratch
// folders, files and child processes come from test_support.h.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

#include "test_support.h"

// A product identifier of this test process and case, so runs never share a pipe name.
std::wstring uniqueGuid(const std::wstring& name);

// The 4 little-endian bytes of value.
std::string int32Bytes(int32_t value);
// The UTF-16LE bytes of text (no terminator).
std::string utf16Bytes(const std::wstring& text);

// The server end of a message-mode pipe "\\.\pipe\" + name with one instance.
HANDLE createServerPipe(const std::wstring& name, bool overlapped);
// A client end opened as the installer opens it, set to message read mode.
HANDLE openClientPipe(const std::wstring& name);

// One message on a synchronous handle; true when all of it was written.
bool writeMessage(HANDLE pipe, const std::string& bytes);
