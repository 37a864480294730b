#include "installer/controller_channel.h"

#include <tlhelp32.h>

#include "foundation/bounded_string.h"
#include "foundation/handles.h"
#include "installer/stop_request.h"

// A read of a message-mode pipe with a buffer smaller than the message answers FALSE with
// ERROR_MORE_DATA but still delivers the bytes asked for; the rest of the message stays in
// the pipe for the next read. The controller may send the whole handshake as one message,
// so that case is a successful read here, not a failure.
static DWORD readBytes(HANDLE pipe, void* buffer, DWORD count) {
  DWORD delivered = 0;
  if (!ReadFile(pipe, buffer, count, &delivered, nullptr) && GetLastError() != ERROR_MORE_DATA) return 0;
  return delivered;
}

int32_t readInt32(HANDLE pipe) {
  // Little-endian like the platform, so the bytes land in place; a short read leaves the
  // missing high bytes zero.
  int32_t value = 0;
  if (readBytes(pipe, &value, sizeof(value)) == 0) return 0;
  return value;
}

bool readFlag(HANDLE pipe) { return readInt32(pipe) != 0; }

void readString(HANDLE pipe, wchar_t* destination, size_t capacity) {
  const uint32_t units = static_cast<uint32_t>(readInt32(pipe));
  if (capacity == 0 || destination == nullptr) return;
  destination[0] = L'\0';
  if (units == 0 || units >= kPathUnits) return;

  // One unit more than the longest accepted string, so the terminator always fits.
  wchar_t buffer[kPathUnits + 1];
  for (size_t i = 0; i < kPathUnits + 1; ++i) buffer[i] = L'\0';
  const DWORD delivered = readBytes(pipe, buffer, units * sizeof(wchar_t));
  buffer[delivered / sizeof(wchar_t)] = L'\0';
  boundedCopy(destination, capacity, buffer);
}

bool stopRequestArrived(HANDLE pipe) {
  if (pipe == INVALID_HANDLE_VALUE || pipe == nullptr) return false;
  // Bounded: a controller writing without pause cannot hold the installer here.
  for (int messages = 0; messages < 64; ++messages) {
    DWORD available = 0, leftInMessage = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, &leftInMessage) || available == 0) return false;
    char bytes[kStopRequestSize];
    DWORD delivered = 0;
    const bool whole = ReadFile(pipe, bytes, kStopRequestSize, &delivered, nullptr) != FALSE;
    if (whole && delivered == kStopRequestSize) {
      bool same = true;
      for (uint32_t i = 0; i < kStopRequestSize; ++i) same = same && bytes[i] == kStopRequest[i];
      if (same) return true;
    }
    // A longer message is not the request: the rest of it is dropped piece by piece.
    if (!whole && GetLastError() != ERROR_MORE_DATA) return false;
  }
  return false;
}

void writeInt32(HANDLE pipe, int32_t value) {
  DWORD written = 0;
  WriteFile(pipe, &value, sizeof(value), &written, nullptr);
}

HandshakeResult readHandshake(HANDLE pipe, ControllerHandshake& handshake) {
  handshake.version = readInt32(pipe);
  if (handshake.version != 1) return kHandshakeBadVersion;
  const int32_t bitness = readInt32(pipe);
  if (bitness != 32 && bitness != 64) return kHandshakeBadBitness;
  handshake.is64Bit = bitness == 64;
  handshake.createShortcut = readFlag(pipe);
  readString(pipe, handshake.installDir, kPathUnits);
  if (handshake.installDir[0] == L'\0') return kHandshakeNoDirectory;
  return kHandshakeAccepted;
}

bool parentProcessId(DWORD& parent) {
  parent = 0;
  KernelHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.valid() || snapshot.get() == INVALID_HANDLE_VALUE) {
    snapshot.release();
    return false;
  }
  const DWORD self = GetCurrentProcessId();
  PROCESSENTRY32W entry;
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ProcessID == self) {
      parent = entry.th32ParentProcessID;
      return parent != 0;
    }
  }
  return false;
}

HANDLE openControllerPipe(const wchar_t* pipeName) {
  FileHandle pipe(CreateFileW(pipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
  if (!pipe.valid()) return INVALID_HANDLE_VALUE;
  DWORD readMode = PIPE_READMODE_MESSAGE;
  SetNamedPipeHandleState(pipe.get(), &readMode, nullptr, nullptr);
  // A pipe of that name served by any process but the controller that started this one is
  // not spoken to. A parent that is not known (the snapshot refused) cannot be checked.
  DWORD parent = 0;
  if (parentProcessId(parent)) {
    ULONG server = 0;
    if (!GetNamedPipeServerProcessId(pipe.get(), &server) || server != parent) return INVALID_HANDLE_VALUE;
  }
  return pipe.release();
}
