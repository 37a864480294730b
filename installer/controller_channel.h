// The installer's side of the controller's named pipe: the handshake it reads and the
// progress values it writes. Every operation is one synchronous ReadFile or WriteFile
// without OVERLAPPED; none reports failure to its caller.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <windows.h>

#include "installer/install_job.h"

// Handshake results.
constexpr int kHandshakeAccepted = 0;
constexpr int kHandshakeBadVersion = 3;
constexpr int kHandshakeBadBitness = 4;
constexpr int kHandshakeNoDirectory = 5;

// One ReadFile of 4 bytes; 0 when the read fails or delivers nothing.
int32_t readInt32(HANDLE pipe);
// readInt32, non-zero means true.
bool readFlag(HANDLE pipe);
// A length-prefixed UTF-16 string into destination (capacity units, 260): read only when
// 1 <= length <= 259; otherwise destination is left empty.
void readString(HANDLE pipe, wchar_t* destination, size_t capacity);
// One WriteFile of the value's 4 bytes; result not used.
void writeInt32(HANDLE pipe, int32_t value);
// Reads and validates the handshake into handshake. Returns kHandshakeAccepted, or
// kHandshakeBadVersion (nothing more read), kHandshakeBadBitness (nothing more read),
// kHandshakeNoDirectory.
int readHandshake(HANDLE pipe, ControllerHandshake& handshake);
