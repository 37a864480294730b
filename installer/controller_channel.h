// The installer's side of the controller's named pipe: the handshake it reads and the
// progress values it writes. Every operation is one synchronous ReadFile or WriteFile
// without OVERLAPPED; none reports failure to its caller.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <windows.h>

#include "installer/install_job.h"

// Opens the controller's pipe pipeName as the installer's end: identification-level
// impersonation only (SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, so that the server
// can learn who connected but cannot act as this process), message read mode, and, where
// this process's parent is known (the controller that started it), the pipe's server
// process (GetNamedPipeServerProcessId) must be that parent. Returns the handle, or
// INVALID_HANDLE_VALUE when the pipe cannot be opened or another process serves it (no wait
// for a busy pipe, no retry); the handshake read from an invalid handle is rejected.
HANDLE openControllerPipe(const wchar_t* pipeName);

// The process id of this process's parent (the process that started it, by the process
// snapshot); false when it cannot be found.
bool parentProcessId(DWORD& parent);

// Handshake results.
using HandshakeResult = int;
constexpr HandshakeResult kHandshakeAccepted = 0;
constexpr HandshakeResult kHandshakeBadVersion = 3;
constexpr HandshakeResult kHandshakeBadBitness = 4;
constexpr HandshakeResult kHandshakeNoDirectory = 5;

// One ReadFile of 4 bytes; 0 when the read fails or delivers nothing.
int32_t readInt32(HANDLE pipe);
// readInt32, non-zero means true.
bool readFlag(HANDLE pipe);
// A length-prefixed UTF-16 string into destination (capacity units, 260): read only when
// 1 <= length <= 259; otherwise destination is left empty.
void readString(HANDLE pipe, wchar_t* destination, size_t capacity);
// Whether the controller has written the stop request (stop_request.h) since the handshake:
// looks without waiting (PeekNamedPipe) and reads only what is there, message by message;
// other bytes are read and dropped. False for an invalid handle or an empty pipe.
bool stopRequestArrived(HANDLE pipe);
// One WriteFile of the value's 4 bytes; result not used.
void writeInt32(HANDLE pipe, int32_t value);
// Reads and validates the handshake into handshake. Returns kHandshakeAccepted, or
// kHandshakeBadVersion (nothing more read), kHandshakeBadBitness (nothing more read),
// kHandshakeNoDirectory.
HandshakeResult readHandshake(HANDLE pipe, ControllerHandshake& handshake);
