#include "controller/install_controller.h"

#include <sddl.h>

#include "foundation/timeline.h"

namespace {

// The installer's command line: its quoted path, one blank, the module path verbatim.
constexpr size_t kCommandUnits = 2 * kPathUnits + 4;

// PIPE_REJECT_REMOTE_CLIENTS (Vista and later); spelled out for the headers' older targets.
constexpr DWORD kRejectRemoteClients = 0x00000008;

}  // namespace

bool pipeSecurityFor(HANDLE token, LocalBlock& descriptor) {
  descriptor.reset();
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0 || size > 512) return false;
  // TOKEN_USER with its SID, aligned for it.
  DWORD buffer[128];
  if (!GetTokenInformation(token, TokenUser, buffer, sizeof(buffer), &size)) return false;
  LPWSTR sidText = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sidText)) return false;
  LocalBlock sidOwner(sidText);
  // Protected: nothing is inherited, and the one entry is the user's.
  wchar_t sddl[kPathUnits];
  if (boundedCopy(sddl, kPathUnits, L"D:P(A;;GA;;;") != kBoundedOk || boundedConcat(sddl, kPathUnits, sidText) != kBoundedOk ||
      boundedConcat(sddl, kPathUnits, L")") != kBoundedOk)
    return false;
  PSECURITY_DESCRIPTOR made = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &made, nullptr)) return false;
  descriptor.reset(made);
  return true;
}

InstallController::~InstallController() { stopListening(); }

void InstallController::stopListening() {
  if (pending_ && pipe_.valid()) {
    // The overlapped connect refers to connect_; it must be finished before it goes away.
    CancelIo(pipe_.get());
    DWORD ignored = 0;
    GetOverlappedResult(pipe_.get(), &connect_, &ignored, TRUE);
  }
  pending_ = false;
}

ControllerResult InstallController::serve(const wchar_t* productGUID) {
  boundedCopy(pipeName_, kPathUnits, L"\\\\.\\pipe\\");
  boundedConcat(pipeName_, kPathUnits, productGUID);
  event_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event_.valid()) {
    lastError_ = GetLastError();
    return kControllerPipeFailed;
  }
  // Only the user this process runs as may open the pipe (the installer it starts runs as
  // that user too); another user cannot connect first, read the handshake or fail the run.
  KernelHandle token;
  LocalBlock descriptor;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.out()) || !pipeSecurityFor(token.get(), descriptor)) {
    lastError_ = GetLastError();
    return kControllerPipeFailed;
  }
  SECURITY_ATTRIBUTES security = {sizeof(security), descriptor.get(), FALSE};
  // FILE_FLAG_FIRST_PIPE_INSTANCE makes the creation fail with ERROR_ACCESS_DENIED when the
  // name is served already; one instance at most answers ERROR_PIPE_BUSY to a later server.
  pipe_.reset(CreateNamedPipeW(pipeName_, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                               PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | kRejectRemoteClients, 1, 4096,
                               4096, 0, &security));
  if (!pipe_.valid()) {
    lastError_ = GetLastError();
    return lastError_ == ERROR_ACCESS_DENIED || lastError_ == ERROR_PIPE_BUSY ? kControllerPipeTaken
                                                                              : kControllerPipeFailed;
  }
  if (!listen()) {
    pipe_.reset();
    return kControllerPipeFailed;
  }
  return kControllerOk;
}

bool InstallController::listen() {
  connect_ = OVERLAPPED();
  connect_.hEvent = event_.get();
  ResetEvent(event_.get());
  if (!ConnectNamedPipe(pipe_.get(), &connect_)) {
    const DWORD error = GetLastError();
    if (error == ERROR_IO_PENDING) {
      pending_ = true;
    } else if (error == ERROR_PIPE_CONNECTED) {
      connected_ = true;
    } else {
      lastError_ = error;
      return false;
    }
  }
  return true;
}

bool InstallController::isInstaller(HANDLE process) {
  ULONG client = 0;
  if (GetNamedPipeClientProcessId(pipe_.get(), &client) && client == GetProcessId(process)) return true;
  // Another process of the same user came first: it is cut off, and the pipe waits for the
  // installer again.
  ++foreignClients_;
  DisconnectNamedPipe(pipe_.get());
  connected_ = false;
  return false;
}

// Waits for the installer to connect, or to exit first. The connection wins when both are
// signalled: an installer that connected and then died is then seen as a closed pipe.
// Only the installer this controller started counts as connected (its process id, as the
// pipe reports the client's).
bool InstallController::awaitConnection(HANDLE process) {
  timelineMark("connect-wait");
  for (;;) {
    if (connected_) {
      if (isInstaller(process)) return true;
      if (!listen()) return false;
      continue;
    }
    HANDLE waits[2] = {event_.get(), process};
    const DWORD which = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (which != WAIT_OBJECT_0) break;
    pending_ = false;
    DWORD ignored = 0;
    connected_ = GetOverlappedResult(pipe_.get(), &connect_, &ignored, FALSE) || GetLastError() == ERROR_PIPE_CONNECTED;
    if (!connected_) return false;
  }
  stopListening();
  return false;
}

// Synchronous I/O on the overlapped handle: starts the operation and waits for it. A read
// that fills the buffer before the end of a message (ERROR_MORE_DATA) has still delivered.
bool InstallController::transfer(bool write, void* buffer, DWORD count, DWORD& transferred) {
  OVERLAPPED overlapped = {};
  overlapped.hEvent = event_.get();
  ResetEvent(event_.get());
  transferred = 0;
  const BOOL done = write ? WriteFile(pipe_.get(), buffer, count, nullptr, &overlapped)
                          : ReadFile(pipe_.get(), buffer, count, nullptr, &overlapped);
  if (!done && GetLastError() != ERROR_IO_PENDING && GetLastError() != ERROR_MORE_DATA) return false;
  const bool ok = GetOverlappedResult(pipe_.get(), &overlapped, &transferred, TRUE) || GetLastError() == ERROR_MORE_DATA;
  if (!ok) transferred = 0;
  return ok;
}

bool InstallController::writeAll(const void* bytes, DWORD count) {
  DWORD written = 0;
  return transfer(true, const_cast<void*>(bytes), count, written) && written == count;
}

// One 4-byte value, whatever the message boundaries; false when the pipe closed first.
// While a read waits, stop (when given) being set writes the stop request once.
bool InstallController::readValue(int32_t& value, HANDLE stop) {
  unsigned char bytes[4];
  DWORD have = 0;
  while (have < 4) {
    OVERLAPPED overlapped = {};
    overlapped.hEvent = event_.get();
    ResetEvent(event_.get());
    DWORD got = 0;
    if (!ReadFile(pipe_.get(), bytes + have, 4 - have, nullptr, &overlapped) && GetLastError() != ERROR_IO_PENDING &&
        GetLastError() != ERROR_MORE_DATA)
      return false;
    while (stop != nullptr && !stopSent_) {
      HANDLE waits[2] = {event_.get(), stop};
      if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) break;
      sendStop();
    }
    if (!GetOverlappedResult(pipe_.get(), &overlapped, &got, TRUE) && GetLastError() != ERROR_MORE_DATA) return false;
    have += got;
  }
  value = static_cast<int32_t>(static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                               static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24);
  return true;
}

// The stop request as one message of its own, written while a read is pending (the pipe is
// overlapped, so both go at once); the installer looks for it between entries.
void InstallController::sendStop() {
  stopSent_ = true;
  KernelHandle written(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  OVERLAPPED overlapped = {};
  overlapped.hEvent = written.get();
  DWORD count = 0;
  if (written.valid() && (WriteFile(pipe_.get(), kStopRequest, kStopRequestSize, nullptr, &overlapped) ||
                          GetLastError() == ERROR_IO_PENDING))
    GetOverlappedResult(pipe_.get(), &overlapped, &count, TRUE);
  timelineMark("stop-sent");
}

ControllerResult InstallController::run(const ControllerRequest& request, ControllerListener& listener) {
  if (!pipe_.valid()) return kControllerNotServing;

  wchar_t commandLine[kCommandUnits];
  boundedCopy(commandLine, kCommandUnits, L"\"");
  boundedConcat(commandLine, kCommandUnits, request.installer);
  boundedConcat(commandLine, kCommandUnits, L"\" ");
  boundedConcat(commandLine, kCommandUnits, request.module);

  // Only the output handle is passed on: it is made inheritable for this start alone, and
  // the pipe's server end never is.
  HANDLE output = nullptr;
  if (request.output != nullptr &&
      !DuplicateHandle(GetCurrentProcess(), request.output, GetCurrentProcess(), &output, 0, TRUE,
                       DUPLICATE_SAME_ACCESS)) {
    output = nullptr;
  }
  KernelHandle inheritedOutput(output);
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = output;
  startup.hStdError = output;
  PROCESS_INFORMATION started = {};
  timelineMark("installer-start");
  if (!CreateProcessW(request.installer, commandLine, nullptr, nullptr, output != nullptr, 0, nullptr,
                      request.currentDirectory, &startup, &started)) {
    lastError_ = GetLastError();
    stopListening();
    return kControllerStartFailed;
  }
  timelineMark("installer-started");
  inheritedOutput.reset();
  KernelHandle process(started.hProcess);
  KernelHandle thread(started.hThread);
  listener.onStarted(process.get());

  uint32_t result = kControllerIncomplete;
  if (!awaitConnection(process.get())) {
    result = kControllerNotConnected;
  } else {
    // The fields one message each, in the order the installer reads them. A failed write
    // means the installer rejected the handshake and closed its end; the read then ends.
    const int32_t version = 1;
    const int32_t bits = static_cast<int32_t>(request.bits);
    const int32_t shortcut = request.shortcut ? 1 : 0;
    const uint32_t units = static_cast<uint32_t>(stringLength(request.installDir));
    if (writeAll(&version, 4) && writeAll(&bits, 4) && writeAll(&shortcut, 4) && writeAll(&units, 4)) {
      writeAll(request.installDir, units * sizeof(wchar_t));
    }
    timelineMark("handshake-sent");
    listener.onConnected();
    int32_t value = 0;
    while (readValue(value, request.stop)) {
      timelineMark("progress", static_cast<uint32_t>(value));
      listener.onValue(value);
      if (value == 100) {
        result = kControllerOk;
        break;
      }
    }
  }
  // The installer closes the pipe and exits right after its 100; never leave it behind.
  WaitForSingleObject(process.get(), INFINITE);
  timelineMark("installer-exited");
  GetExitCodeProcess(process.get(), &exitCode_);
  listener.onExited(process.get());
  return result;
}
