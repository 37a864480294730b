// The installer's side of the controller pipe, over a real message-mode pipe pair in this
// process: the test writes what a controller would send, the channel reads it, and what is
// left unread in the pipe shows how far the channel read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installer/controller_channel.h"
#include "installer/stop_request.h"
#include "spine_support.h"

using namespace testsupport;

namespace {

// A connected pipe pair: server() plays the controller, client() is the installer's end.
class PipePair {
 public:
  // The order matters: the server end has to exist before a client can open the pipe by name.
  explicit PipePair(const std::wstring& name) {
    server_ = createServerPipe(name, false);
    client_ = openClientPipe(name);
    // The client is already there, so this answers ERROR_PIPE_CONNECTED at once.
    ConnectNamedPipe(server_, nullptr);
  }
  ~PipePair() {
    // Harmless after a test has already closed this end, since closeServer resets the handle to
    // INVALID_HANDLE_VALUE.
    closeServer();
    if (client_ != INVALID_HANDLE_VALUE) CloseHandle(client_);
  }
  // A copy would hold the same two handles, and both destructors would close them.
  PipePair(const PipePair&) = delete;
  PipePair& operator=(const PipePair&) = delete;

  bool ready() const { return server_ != INVALID_HANDLE_VALUE && client_ != INVALID_HANDLE_VALUE; }
  HANDLE server() const { return server_; }
  HANDLE client() const { return client_; }
  // Ends the controller's side in the middle of a test. Bytes it had already written can still be
  // read from the client end.
  void closeServer() {
    if (server_ != INVALID_HANDLE_VALUE) CloseHandle(server_);
    server_ = INVALID_HANDLE_VALUE;
  }
  // Bytes the controller sent that the installer's end has not read.
  DWORD unread() const {
    DWORD available = 0;
    // The total covers all waiting messages, not just the next one. A failed peek gives a number
    // that no case expects, so it cannot pass for an empty pipe.
    if (!PeekNamedPipe(client_, nullptr, 0, nullptr, &available, nullptr)) return 0xFFFFFFFF;
    return available;
  }

 private:
  HANDLE server_ = INVALID_HANDLE_VALUE;
  HANDLE client_ = INVALID_HANDLE_VALUE;
};

// The letters run from a to z and start again. None of them is zero, so the text ends at count,
// and a shifted or shortened read shows up in the comparison.
std::wstring units(size_t count) {
  std::wstring text;
  for (size_t i = 0; i < count; ++i) text += static_cast<wchar_t>(L'a' + i % 26);
  return text;
}

struct HandshakeCase {
  const char* name;
  std::vector<std::string> fields;  // each field's bytes, in the order sent
  int result;
  bool is64Bit;
  bool createShortcut;
  std::wstring installDir;
  // Counted in bytes, so every UTF-16 unit adds two.
  DWORD unread;  // bytes the channel must leave in the pipe
};

// The unread numbers follow from the layout: four integers make 16 bytes, and "C:\a" adds 8. A bad
// version stops after 4 of the 24 bytes and leaves 20, and a bad bitness stops after 8 and leaves
// 16. A refused length has consumed all four integers, so exactly the directory remains, which is
// 520 bytes for 260 units.
std::vector<HandshakeCase> handshakeCases() {
  const std::string dir4 = utf16Bytes(L"C:\\a");
  auto header = [](int32_t version, int32_t bitness, int32_t shortcut, int32_t length) {
    return std::vector<std::string>{int32Bytes(version), int32Bytes(bitness), int32Bytes(shortcut),
                                    int32Bytes(length)};
  };
  // Takes the fields by value, so the header is extended as a copy and returned.
  auto with = [](std::vector<std::string> fields, const std::string& more) {
    fields.push_back(more);
    return fields;
  };
  return {
      {"version 2 reads nothing more", with(header(2, 32, 0, 4), dir4), kHandshakeBadVersion, false, false, L"", 20},
      {"version 0", with(header(0, 32, 0, 4), dir4), kHandshakeBadVersion, false, false, L"", 20},
      {"bitness 0 reads nothing more", with(header(1, 0, 0, 4), dir4), kHandshakeBadBitness, false, false, L"", 16},
      {"bitness 128", with(header(1, 128, 0, 4), dir4), kHandshakeBadBitness, false, false, L"", 16},
      {"bitness 32, no shortcut", with(header(1, 32, 0, 4), dir4), kHandshakeAccepted, false, false, L"C:\\a", 0},
      {"bitness 64, shortcut 7", with(header(1, 64, 7, 4), dir4), kHandshakeAccepted, true, true, L"C:\\a", 0},
      {"shortcut -1 is true", with(header(1, 32, -1, 4), dir4), kHandshakeAccepted, false, true, L"C:\\a", 0},
      {"length 4 takes exactly four units", with(header(1, 32, 0, 4), utf16Bytes(L"C:\\abc")), kHandshakeAccepted,
       false, false, L"C:\\a", 4},
      {"length 259 accepted", with(header(1, 32, 0, 259), utf16Bytes(units(259))), kHandshakeAccepted, false, false,
       units(259), 0},
      {"length 0: directory not read", with(header(1, 32, 0, 0), utf16Bytes(L"C:")), kHandshakeNoDirectory, false,
       false, L"", 4},
      {"length 260: directory not read", with(header(1, 32, 0, 260), utf16Bytes(units(260))), kHandshakeNoDirectory,
       false, false, L"", 520},
      {"length 0xFFFFFFFF is unsigned, not read", with(header(1, 32, 0, -1), dir4), kHandshakeNoDirectory, false,
       false, L"", 8},
      {"first unit zero is empty", with(header(1, 32, 0, 3), utf16Bytes(std::wstring(L"\0ab", 3))),
       kHandshakeNoDirectory, false, false, L"", 0},
      {"fewer units than the length", with(header(1, 32, 0, 10), utf16Bytes(L"D:\\")), kHandshakeAccepted, false,
       false, L"D:\\", 0},
  };
}

// Each case twice: every field its own message, and the whole handshake as one message
// (the installer takes the fields by size alone, across message boundaries).
TEST(ReadHandshake, FieldsAsSeparateMessagesOrOneMessage) {
  int pipeNumber = 0;
  for (const HandshakeCase& c : handshakeCases()) {
    for (bool oneMessage : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (oneMessage ? ", one message" : ", one message per field"));
      // A fresh number for each run keeps the pipe names apart.
      PipePair pair(uniqueGuid(L"handshake-" + std::to_wstring(pipeNumber++)));
      ASSERT_TRUE(pair.ready());
      std::string all;
      for (const std::string& field : c.fields) {
        if (oneMessage) {
          all += field;
        } else {
          // On a message-mode pipe each write becomes a message of its own, which is the
          // difference between the two runs.
          ASSERT_TRUE(writeMessage(pair.server(), field));
        }
      }
      if (oneMessage) {
        ASSERT_TRUE(writeMessage(pair.server(), all));
      }

      ControllerHandshake handshake;
      // Every field starts with a value the case does not expect, the flags as the opposite of the
      // right answer. A field that readHandshake fails to set therefore cannot pass by luck.
      handshake.version = -7;
      handshake.is64Bit = !c.is64Bit;
      handshake.createShortcut = !c.createShortcut;
      handshake.installDir[0] = L'?';
      handshake.installDir[1] = L'\0';
      EXPECT_EQ(readHandshake(pair.client(), handshake), c.result);
      // Shows where reading stopped, which the result code alone does not tell.
      EXPECT_EQ(pair.unread(), c.unread);
      // After a bad version or bitness the remaining fields were not read, so their contents are
      // not checked. A missing directory still comes after both flags, so those are compared.
      if (c.result != kHandshakeBadVersion && c.result != kHandshakeBadBitness) {
        EXPECT_EQ(std::wstring(handshake.installDir), c.installDir);
        EXPECT_EQ(handshake.is64Bit, c.is64Bit);
        EXPECT_EQ(handshake.createShortcut, c.createShortcut);
      }
      if (c.result == kHandshakeAccepted) {
        EXPECT_EQ(handshake.version, 1);
      }
    }
  }
}

// A failed integer read answers 0, as the ReadInt32 test shows, and 0 is not an accepted version.
// A dead pipe thus needs no result code of its own.
TEST(ReadHandshake, ClosedOrMissingPipeIsRejectedAsBadVersion) {
  PipePair closed(uniqueGuid(L"closed"));
  ASSERT_TRUE(closed.ready());
  closed.closeServer();
  ControllerHandshake handshake;
  EXPECT_EQ(readHandshake(closed.client(), handshake), kHandshakeBadVersion);
  EXPECT_EQ(readHandshake(INVALID_HANDLE_VALUE, handshake), kHandshakeBadVersion);
}

TEST(ReadHandshake, ControllerClosingAfterTheBitnessLeavesNoDirectory) {
  PipePair pair(uniqueGuid(L"cut-short"));
  ASSERT_TRUE(pair.ready());
  // Only the first two integers arrive, as one message of 8 bytes. The shortcut flag and the
  // length then read as 0, which means no shortcut and no directory, while the bitness already
  // read is kept.
  ASSERT_TRUE(writeMessage(pair.server(), int32Bytes(1) + int32Bytes(64)));
  pair.closeServer();
  ControllerHandshake handshake;
  EXPECT_EQ(readHandshake(pair.client(), handshake), kHandshakeNoDirectory);
  EXPECT_TRUE(handshake.is64Bit);
  EXPECT_FALSE(handshake.createShortcut);
  EXPECT_EQ(handshake.installDir[0], L'\0');
}

TEST(ReadInt32, ValuesAndFailures) {
  PipePair pair(uniqueGuid(L"int32"));
  ASSERT_TRUE(pair.ready());
  // The last value has just the sign bit set and must come back as the smallest negative number.
  for (int32_t value : {0, 1, 100, -1, 0x12345678, static_cast<int32_t>(0x80000000)}) {
    ASSERT_TRUE(writeMessage(pair.server(), int32Bytes(value)));
    EXPECT_EQ(readInt32(pair.client()), value);
  }
  ASSERT_TRUE(writeMessage(pair.server(), int32Bytes(0)));
  EXPECT_FALSE(readFlag(pair.client()));
  // Any nonzero integer counts as true, so 7 serves as well as 1.
  ASSERT_TRUE(writeMessage(pair.server(), int32Bytes(7)));
  EXPECT_TRUE(readFlag(pair.client()));
  pair.closeServer();
  // A caller cannot tell this 0 from one that was sent.
  EXPECT_EQ(readInt32(pair.client()), 0);
  EXPECT_EQ(readInt32(INVALID_HANDLE_VALUE), 0);
}

struct StringCase {
  const char* name;
  std::string sent;
  // Counted in units and including the terminator: capacity 5 leaves room for "0123".
  size_t capacity;
  bool destination;
  std::wstring expected;  // destination afterwards
  DWORD unread;
};

TEST(ReadString, LengthAndCapacityRules) {
  // Four bytes of length and twenty of text. The cases that skip the text therefore leave 20 bytes
  // unread, which shows that the length itself was consumed.
  const std::string ten = int32Bytes(10) + utf16Bytes(L"0123456789");
  const std::vector<StringCase> cases = {
      {"fits", ten, 260, true, L"0123456789", 0},
      {"capacity 5 cuts to 4 units after reading all", ten, 5, true, L"0123", 0},
      {"capacity 1 gives empty", ten, 1, true, L"", 0},
      {"capacity 0 leaves destination and string bytes", ten, 0, true, L"untouched", 20},
      {"no destination leaves string bytes", ten, 260, false, L"untouched", 20},
      {"length 0 empties destination", int32Bytes(0), 260, true, L"", 0},
      {"length 260 empties destination, bytes unread", int32Bytes(260) + utf16Bytes(units(260)), 260, true, L"", 520},
      {"length 259 read whole", int32Bytes(259) + utf16Bytes(units(259)), 260, true, units(259), 0},
  };
  int pipeNumber = 0;
  for (const StringCase& c : cases) {
    SCOPED_TRACE(c.name);
    PipePair pair(uniqueGuid(L"string-" + std::to_wstring(pipeNumber++)));
    ASSERT_TRUE(pair.ready());
    ASSERT_TRUE(writeMessage(pair.server(), c.sent.substr(0, 4)));
    // With length 0 there is nothing after the first four bytes, and an empty message must not be
    // sent.
    if (c.sent.size() > 4) {
      ASSERT_TRUE(writeMessage(pair.server(), c.sent.substr(4)));
    }
    // A guard unit after the given capacity shows that nothing is written past it.
    std::vector<wchar_t> buffer(300, L'#');
    const wchar_t untouched[] = L"untouched";
    // Ten units are the nine letters and the terminator, so an untouched buffer compares equal to
    // "untouched".
    for (size_t i = 0; i < 10; ++i) buffer[i] = untouched[i];
    readString(pair.client(), c.destination ? buffer.data() : nullptr, c.capacity);
    EXPECT_EQ(std::wstring(buffer.data()), c.expected);
    // For capacities 0, 1 and 5 the unit at that index belongs to the text copied in above, not to
    // the # filling, so the guard is checked just for the larger ones. The buffer of 300 units
    // keeps index 260 in range.
    if (c.capacity > 10) {
      EXPECT_EQ(buffer[c.capacity], L'#');
    }
    EXPECT_EQ(pair.unread(), c.unread);
  }
}

TEST(WriteInt32, OneFourByteLittleEndianMessagePerValue) {
  PipePair pair(uniqueGuid(L"write"));
  ASSERT_TRUE(pair.ready());
  writeInt32(pair.client(), 37);
  writeInt32(pair.client(), 100);
  writeInt32(pair.client(), -2);
  for (int32_t expected : {37, 100, -2}) {
    // Larger than one value on purpose. Three messages are already waiting, and a read that
    // returns 4 bytes although 8 would fit shows that each value was sent as its own message.
    char bytes[8] = {};
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(pair.server(), bytes, sizeof bytes, &got, nullptr));
    ASSERT_EQ(got, 4u);
    EXPECT_EQ(std::string(bytes, 4), int32Bytes(expected));
  }
  // Writing on a closed pipe reports nothing and does not crash.
  pair.closeServer();
  writeInt32(pair.client(), 1);
  writeInt32(INVALID_HANDLE_VALUE, 1);
}

// The stop request is the one message a controller may add after the handshake; whatever
// else follows (a longer last field, other messages) is read and dropped, never taken for it.
TEST(StopRequest, OnlyTheWholeMessageStopsAndNothingWaits) {
  const std::string request(kStopRequest, kStopRequestSize);
  const struct {
    const char* what;
    std::vector<std::string> messages;
    bool stops;
  } cases[] = {
      {"nothing sent", {}, false},
      {"the request", {request}, true},
      {"other bytes first, then the request", {"left over", std::string(40, 'x'), request}, true},
      {"the request cut short", {request.substr(0, 15)}, false},
      {"the request with a byte more", {request + "!"}, false},
      {"the request inside a longer message", {"abcd" + request}, false},
      {"a byte of it changed", {"zEPK" + request.substr(4)}, false},
  };
  int pipeNumber = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PipePair pair(uniqueGuid(L"stop-" + std::to_wstring(pipeNumber++)));
    ASSERT_TRUE(pair.ready());
    for (const std::string& message : c.messages) {
      DWORD written = 0;
      ASSERT_TRUE(WriteFile(pair.server(), message.data(), static_cast<DWORD>(message.size()), &written, nullptr));
    }
    EXPECT_EQ(stopRequestArrived(pair.client()), c.stops);
    // Nothing sent is waited for: an empty pipe answers at once, and so does a second look.
    EXPECT_FALSE(stopRequestArrived(pair.client()));
    if (!c.stops) EXPECT_EQ(pair.unread(), 0u) << "what is not the request is dropped";
  }
  EXPECT_FALSE(stopRequestArrived(INVALID_HANDLE_VALUE));
  PipePair closed(uniqueGuid(L"stop-closed"));
  ASSERT_TRUE(closed.ready());
  closed.closeServer();
  EXPECT_FALSE(stopRequestArrived(closed.client()));
}

}  // namespace
