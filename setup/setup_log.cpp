/*
 * Brings the lines of two other processes into setup's log. The installer's output lands in a
 * temporary file, which a relay thread polls, cuts into lines and hands to the log. An elevated
 * relaunch sends its lines as pipe messages instead, and the server thread in the unelevated
 * process writes each one as it came. On both ways the thread is joined before the handles it uses
 * are closed. The pipe's name carries the server's process id, so that the client can check who
 * answers before it sends a line.
 */
#include "setup/setup_log.h"

#include <sddl.h>

#include "foundation/bounded_string.h"
#include "foundation/memory.h"

namespace {

// How often the relay looks for new lines while the installer runs.
constexpr DWORD kRelayMilliseconds = 100;

}  // namespace

DWORD SetupLog::connect(const wchar_t* pipeName, DWORD serverProcessId) {
  file_.reset();
  toPipe_ = true;
  boundedCopy(path_, kPathUnits, pipeName);
  FileHandle pipe(CreateFileW(pipeName, GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                              SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
  if (!pipe.valid()) return GetLastError();
  ULONG server = 0;
  // Checked before the handle moves into file_: on a mismatch pipe closes itself at the return,
  // and no line can reach the wrong server.
  if (!GetNamedPipeServerProcessId(pipe.get(), &server) || server != serverProcessId) return ERROR_ACCESS_DENIED;
  file_.reset(pipe.release());
  return 0;
}

void SetupLog::writeLine(const char* bytes, uint32_t count) {
  if (!file_.valid() || toPipe_) return;
  char line[kLogLineBytes + 2];
  if (count > kLogLineBytes) count = kLogLineBytes;
  // Without the cast, where char is signed, the bytes of a non-ASCII UTF-8 character would compare
  // below 32 and turn into blanks. "a\tb" goes out as "a b" and CRLF, 5 bytes.
  for (uint32_t i = 0; i < count; ++i) line[i] = static_cast<unsigned char>(bytes[i]) < 32 ? ' ' : bytes[i];
  line[count] = '\r';
  line[count + 1] = '\n';
  OVERLAPPED atEnd = {};
  // Both halves all ones make WriteFile append at the file's current end.
  atEnd.Offset = 0xFFFFFFFFu;
  atEnd.OffsetHigh = 0xFFFFFFFFu;
  DWORD written = 0;
  AcquireSRWLockExclusive(&writing_);
  WriteFile(file_.get(), line, count + 2, &written, &atEnd);
  ReleaseSRWLockExclusive(&writing_);
}

bool SetupOutputRelay::start(SetupLog& log, const wchar_t* path) {
  log_ = &log;
  // Deleted when its last handle closes: nothing of it outlives the run, whatever happens.
  output_.reset(CreateFileW(path, FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  if (!output_.valid()) return false;
  // The handle above holds delete access because of its delete-on-close flag, so this second open
  // works only while it shares deletion too.
  input_.reset(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  stop_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (input_.valid() && stop_.valid()) thread_.reset(CreateThread(nullptr, 0, relayThread, this, 0, nullptr));
  if (!thread_.valid()) {
    input_.reset();
    output_.reset();
    return false;
  }
  return true;
}

DWORD WINAPI SetupOutputRelay::relayThread(void* self) {
  SetupOutputRelay& relay = *static_cast<SetupOutputRelay*>(self);
  while (true) {
    while (relay.relay(false)) {
    }
    if (WaitForSingleObject(relay.stop_.get(), kRelayMilliseconds) == WAIT_OBJECT_0) break;
  }
  // Picks up what was written between the last poll and the stop event. The call that finds
  // nothing more ends the loop, and is also the one that logs an unfinished last line.
  while (relay.relay(true)) {
  }
  return 0;
}

bool SetupOutputRelay::relay(bool last) {
  DWORD got = 0;
  // The room left is never zero: a full buffer without a break is logged whole, and one with a
  // break keeps only the tail behind it.
  const bool read = ReadFile(input_.get(), pending_ + pendingBytes_, sizeof(pending_) - pendingBytes_, &got, nullptr) &&
                    got > 0;
  pendingBytes_ += got;
  uint32_t begin = 0;
  for (uint32_t i = 0; i < pendingBytes_; ++i) {
    // A line longer than the buffer is logged in pieces.
    const bool full = begin == 0 && i + 1 == sizeof(pending_);
    // With "ab\r\ncd" the break is at 3, end steps back over the carriage return to 2, "ab" is
    // logged and "cd" stays, begin being 4. Such a tail is logged only when last is set and this
    // read brought nothing; until then the rest of its line may still come.
    if (pending_[i] != '\n' && !full && !(last && !read && i + 1 == pendingBytes_)) continue;
    uint32_t end = pending_[i] == '\n' ? i : i + 1;
    if (end > begin && pending_[end - 1] == '\r') --end;
    wchar_t text[sizeof(pending_) + 1];
    // UTF-8 never yields more UTF-16 units than it has bytes, so text holds any piece and its
    // terminator. For an empty line the call returns 0 and an empty text is logged.
    const int units = MultiByteToWideChar(CP_UTF8, 0, pending_ + begin, static_cast<int>(end - begin), text,
                                          static_cast<int>(sizeof(pending_)));
    text[units > 0 ? units : 0] = L'\0';
    log_->foreignLine(text);
    begin = i + 1;
  }
  pendingBytes_ -= begin;
  for (uint32_t i = 0; i < pendingBytes_; ++i) pending_[i] = pending_[begin + i];
  return read;
}

void SetupOutputRelay::finish() {
  if (!thread_.valid()) return;
  SetEvent(stop_.get());
  // The thread still uses input_ and stop_ until it has drained the file. With thread_ reset, a
  // second call, such as the destructor's, returns at once.
  WaitForSingleObject(thread_.get(), INFINITE);
  thread_.reset();
  input_.reset();
  output_.reset();
}

namespace {

constexpr wchar_t kLogPipePrefix[] = L"\\\\.\\pipe\\setup-log-";

// A protected DACL that lets only the user of this process's token in (an elevated relaunch
// runs as that user too); into descriptor, freed with LocalFree by the caller.
bool ownUserOnly(PSECURITY_DESCRIPTOR& descriptor) {
  descriptor = nullptr;
  KernelHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.out())) return false;
  // Aligned for the pointer in TOKEN_USER. The SID it points to lies in this same buffer, and at
  // 68 bytes at most it fits.
  alignas(8) BYTE buffer[256];
  DWORD size = 0;
  if (!GetTokenInformation(token.get(), TokenUser, buffer, sizeof(buffer), &size)) return false;
  wchar_t* sid = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid)) return false;
  const LocalBlock ownedSid(sid);
  wchar_t sddl[256];
  boundedCopy(sddl, 256, L"D:P(A;;GA;;;");
  boundedConcat(sddl, 256, sid);
  boundedConcat(sddl, 256, L")");
  return ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr) != FALSE;
}

}  // namespace

void logFailureText(const wchar_t* path, DWORD error, wchar_t* out, size_t units) {
  if (error != kErrorReparsePoint && error != ERROR_TOO_MANY_LINKS) {
    pathErrorText(path, error, out, units);
    return;
  }
  wchar_t digits[kDecimalUnits];
  boundedCopy(out, units, path);
  boundedConcat(out, units, error == kErrorReparsePoint
                                ? L": a link or other reparse point, which an elevated setup does not follow (error "
                                : L": a file with other names (hard links), which an elevated setup does not write (error ");
  boundedConcat(out, units, decimalText(error, digits));
  boundedConcat(out, units, L")");
}

// "\\.\pipe\setup-log-4312-98765" gives 4312. The prefix is compared without regard to case, and a
// name shorter than it, or without the second dash, gives 0.
DWORD logServerProcessId(const wchar_t* name) {
  const size_t prefix = stringLength(kLogPipePrefix);
  if (name == nullptr || CompareStringOrdinal(name, static_cast<int>(stringLength(name) < prefix ? stringLength(name) : prefix),
                                              kLogPipePrefix, static_cast<int>(prefix), TRUE) != CSTR_EQUAL)
    return 0;
  uint64_t id = 0;
  const wchar_t* at = name + prefix;
  // Stops once id exceeds 32 bits, so the 64-bit sum cannot overflow however many digits follow.
  for (; *at >= L'0' && *at <= L'9' && id <= 0xFFFFFFFFu; ++at) id = id * 10 + static_cast<uint64_t>(*at - L'0');
  return *at == L'-' && id <= 0xFFFFFFFFu ? static_cast<DWORD>(id) : 0;
}

bool SetupLogServer::serve(SetupLog& log) {
  log_ = &log;
  wchar_t digits[kDecimalUnits], count[kDecimalUnits];
  boundedCopy(name_, 80, kLogPipePrefix);
  boundedConcat(name_, 80, decimalText(GetCurrentProcessId(), digits));
  boundedConcat(name_, 80, L"-");
  boundedConcat(name_, 80, decimalText(GetTickCount(), count));
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ownUserOnly(descriptor)) {
    lastError_ = GetLastError();
    return false;
  }
  LocalBlock owned(descriptor);
  SECURITY_ATTRIBUTES security = {sizeof(security), descriptor, FALSE};
  // Manual reset, because await may look at the event more than once for the same operation; each
  // operation resets it first.
  event_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  // Message mode keeps the client's writes apart, so that one write can become one log line. A
  // single instance means one client at a time.
  pipe_.reset(CreateNamedPipeW(name_, PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                               PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
                               8192, 0, &security));
  if (!pipe_.valid() || !event_.valid()) {
    lastError_ = GetLastError();
    pipe_.reset();
    return false;
  }
  return true;
}

// child is borrowed: it must stay open until finish returns, as the thread waits on it.
bool SetupLogServer::start(HANDLE child) {
  if (!pipe_.valid() || child == nullptr) return false;
  child_ = child;
  thread_.reset(CreateThread(nullptr, 0, serveThread, this, 0, nullptr));
  return thread_.valid();
}

DWORD WINAPI SetupLogServer::serveThread(void* self) {
  static_cast<SetupLogServer*>(self)->serveChild();
  return 0;
}

bool SetupLogServer::await(OVERLAPPED& operation, DWORD& transferred) {
  HANDLE waits[2] = {event_.get(), child_};
  // The operation first: what the child sent before it ended is still read.
  if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 &&
      WaitForSingleObject(event_.get(), 0) != WAIT_OBJECT_0) {
    // CancelIo reaches only operations of the calling thread, which is the one that issued them.
    // The wait that follows is needed because the OVERLAPPED and the read buffer are on
    // serveChild's stack, and must not be left while the system may still write to them.
    CancelIo(pipe_.get());
    GetOverlappedResult(pipe_.get(), &operation, &transferred, TRUE);
    return false;
  }
  // ERROR_MORE_DATA counts as success: a message of 5000 bytes comes as 4096 and then 904, each
  // passed to writeLine.
  return GetOverlappedResult(pipe_.get(), &operation, &transferred, FALSE) || GetLastError() == ERROR_MORE_DATA;
}

void SetupLogServer::serveChild() {
  const DWORD childId = GetProcessId(child_);
  while (true) {
    OVERLAPPED connect = {};
    connect.hEvent = event_.get();
    ResetEvent(event_.get());
    DWORD ignored = 0;
    if (!ConnectNamedPipe(pipe_.get(), &connect)) {
      const DWORD error = GetLastError();
      if (error == ERROR_IO_PENDING) {
        if (!await(connect, ignored)) return;
      } else if (error != ERROR_PIPE_CONNECTED && error != ERROR_NO_DATA) {
        // ERROR_NO_DATA: a client connected, wrote and closed before this call; what it
        // wrote is still read below.
        return;
      }
    }
    ULONG client = 0;
    if (GetNamedPipeClientProcessId(pipe_.get(), &client) && client == childId) break;
    log_->format(L"log pipe: a connection from process %lu, not the elevated setup.exe (process %lu), was refused",
                 client, childId);
    // Frees the only instance, so that the next turn can listen again for the real child.
    DisconnectNamedPipe(pipe_.get());
  }
  char message[4096];
  while (true) {
    OVERLAPPED read = {};
    read.hEvent = event_.get();
    ResetEvent(event_.get());
    DWORD got = 0;
    // A read that completes at once also goes through await, which is where the byte count comes
    // from. A broken pipe ends the loop here or there.
    if (!ReadFile(pipe_.get(), message, sizeof(message), nullptr, &read) && GetLastError() != ERROR_IO_PENDING &&
        GetLastError() != ERROR_MORE_DATA)
      break;
    if (!await(read, got)) break;
    if (got > 0) log_->writeLine(message, got);
  }
}

// Blocks as long as the child runs and keeps its connection. If start never ran, this only closes
// the pipe.
void SetupLogServer::finish() {
  if (thread_.valid()) {
    WaitForSingleObject(thread_.get(), INFINITE);
    thread_.reset();
  }
  pipe_.reset();
}
