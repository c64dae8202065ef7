// The host backend as a stand-in for the system: registry files, kernel objects, the virtual
// clock, thread timers, modules and attached devices.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/hostControl.h"
#include "platform/os.h"

namespace {

// Calls the host implementation of the os:: functions directly and compares results, error codes
// and timing with what Win32 gives. The osTest:: controls load registry text, make a chosen call
// fail, replace the clock and attach devices. That state is shared by the whole process, so it is
// reset around each test. Registry tests also reset in the middle, which makes the next registry
// call read the file named by the environment again. Registry contents come back through
// enumerate(), and timer callbacks report through the global gTimerCalls, which the tests that
// read it clear first.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override { osTest::resetAll(); }
  // A failed ASSERT leaves the test body early but still reaches this, so an armed fault switch or
  // a virtual clock does not stay on.
  void TearDown() override { osTest::resetAll(); }
};

// ---- Registry ---------------------------------------------------------------------------------

struct RegValue {
  // Empty for the default value, which the file writes as @.
  std::string name;
  // The Win32 type number: 1 is a string, 3 binary, 4 a dword, 11 a 64-bit value.
  uint32_t type;
  // The raw bytes as stored: a string includes its terminating zero, and a dword is four bytes
  // with the lowest first.
  std::vector<unsigned char> data;
};

// Every value of a key under HKEY_LOCAL_MACHINE, in enumeration order; the open's error in rc.
std::vector<RegValue> enumerate(const char* path, long* rc = nullptr) {
  std::vector<RegValue> values;
  os::RegKey key = nullptr;
  long open = os::RegOpenKeyExA(os::kHkeyLocalMachine, path, 0, os::kKeyRead | os::kKeyWow64_64Key, &key);
  if (rc) *rc = open;
  // No key was opened, so there is nothing to close. The caller sees an empty list, and needs rc
  // to tell a missing key from one without values.
  if (open != 0) return values;
  for (uint32_t i = 0;; ++i) {
    char name[256];
    // Both sizes are capacity on the way in and length on the way out, so they are set again for
    // each value. Left outside the loop, a short name would shrink the room for the next one.
    uint32_t nameLength = sizeof name;
    uint32_t type = 0;
    unsigned char data[512];
    uint32_t dataLength = sizeof data;
    long r = os::RegEnumValueA(key, i, name, &nameLength, nullptr, &type, data, &dataLength);
    if (r == os::kErrorNoMoreItems) break;
    EXPECT_EQ(r, 0);
    // An unexpected error would come back at each later index too, so the loop has to end here as
    // well.
    if (r != 0) break;
    // The returned length leaves out the terminator, although the buffer must have room for it.
    EXPECT_EQ(nameLength, std::strlen(name));
    values.push_back(RegValue{name, type, std::vector<unsigned char>(data, data + dataLength)});
  }
  EXPECT_EQ(os::RegCloseKey(key), 0);
  return values;
}

std::vector<unsigned char> bytes(std::initializer_list<int> list) {
  std::vector<unsigned char> v;
  for (int b : list) v.push_back(static_cast<unsigned char>(b));
  return v;
}

// Expected data of a string value. The terminator counts as data, so sz("") is one zero byte and
// not an empty vector.
std::vector<unsigned char> sz(const std::string& s) {
  std::vector<unsigned char> v(s.begin(), s.end());
  v.push_back(0);
  return v;
}

// Expects bare line feeds. Text that already has carriage returns would get a second one before
// each line feed.
std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Has no header, so that each test can put either format's header in front. It covers a dword, hex
// data continued on a second line, a typed hex value, escapes, the default value and an empty
// string. The second key checks that a section ends where the next begins: its "x" must not appear
// among the first key's values.
const char* const kSettings =
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kovar\\Kovar Lumen Storage Console]\n"
    "\"UiDebugMask\"=dword:0000000c\n"
    "\"Blob\"=hex:01,02,\\\n"
    "  ab,FF\n"
    "\"Quad\"=hex(b):08,07,06,05,04,03,02,01\n"
    "\"Path\"=\"C:\\\\Program Files\\\\\\\"Q\\\"\"\n"
    "@=\"default\"\n"
    "\"OV\"=\"\"\n"
    "\n"
    "; a comment between sections\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\n"
    "\"x\"=dword:1\n";

void expectSettings() {
  // The path differs in case from the file's, so this also checks that key names ignore case. The
  // values must come back in file order, as the indexes below rely on it.
  std::vector<RegValue> v = enumerate("software\\KOVAR\\kovar lumen storage console");
  ASSERT_EQ(v.size(), 6u);
  EXPECT_EQ(v[0].name, "UiDebugMask");
  EXPECT_EQ(v[0].type, 4u);
  // The number 0x0000000c is stored lowest byte first, hence 0c 00 00 00.
  EXPECT_EQ(v[0].data, bytes({0x0c, 0, 0, 0}));
  EXPECT_EQ(v[1].name, "Blob");
  EXPECT_EQ(v[1].type, 3u);
  // The backslash joins the two lines, and hex digits of either case are read: 01,02 and ab,FF
  // give four bytes.
  EXPECT_EQ(v[1].data, bytes({1, 2, 0xab, 0xff}));
  EXPECT_EQ(v[2].name, "Quad");
  // The type is the hex number in the parentheses: b is 11. The bytes stay in the order written.
  EXPECT_EQ(v[2].type, 11u);
  EXPECT_EQ(v[2].data, bytes({8, 7, 6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(v[3].name, "Path");
  EXPECT_EQ(v[3].type, 1u);
  // In the file each backslash and inner quote is escaped by a backslash. Read back, the text is
  // C:\Program Files\"Q" plus the terminator.
  EXPECT_EQ(v[3].data, sz("C:\\Program Files\\\"Q\""));
  EXPECT_EQ(v[4].name, "");
  EXPECT_EQ(v[4].data, sz("default"));
  EXPECT_EQ(v[5].name, "OV");
  EXPECT_EQ(v[5].data, sz(""));
}

TEST_F(HostTest, RegistryReadsBothFormatsWithLfAndCrLf) {
  for (const char* header : {"REGEDIT4", "Windows Registry Editor Version 5.00"}) {
    for (bool windowsLines : {false, true}) {
      SCOPED_TRACE(std::string(header) + (windowsLines ? " CRLF" : " LF"));
      std::string text = std::string(header) + "\n\n" + kSettings;
      ASSERT_TRUE(osTest::loadRegistryText(windowsLines ? crlf(text) : text));
      expectSettings();
    }
  }
}

TEST_F(HostTest, RegistryReadsTheFileNamedByTheEnvironmentAtFirstUse) {
  // Must be a writable array, because mkstemp replaces the X characters in place with the name it
  // chose.
  char path[] = "/tmp/quorRegXXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  std::string text = crlf(std::string("Windows Registry Editor Version 5.00\n\n") + kSettings);
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
  ::setenv("QUOR_REGISTRY_FILE", path, 1);
  // The variable has to be set before this reset: the first open after it, inside expectSettings,
  // is what reads the file.
  osTest::resetAll();
  expectSettings();
  ::unlink(path);
  osTest::resetAll();  // the file is gone: an empty registry, not an error
  long rc = 0;
  EXPECT_TRUE(enumerate("SOFTWARE\\Other", &rc).empty());
  EXPECT_EQ(rc, os::kErrorFileNotFound);
  ::unsetenv("QUOR_REGISTRY_FILE");
}

TEST_F(HostTest, RegistryLaterLinesReplaceAndDeleteInPlace) {
  // The second section names the same key in other case, so it edits the first: "A" replaces the
  // data of "a", giving 9, and "b"=- deletes b. The last line deletes a whole key.
  ASSERT_TRUE(osTest::loadRegistryText(
      "REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"a\"=dword:1\n\"b\"=dword:2\n\"c\"=dword:3\n"
      "[hkey_local_machine\\k]\n\"A\"=dword:9\n\"b\"=-\n[HKEY_LOCAL_MACHINE\\Gone\\Sub]\n\"z\"=dword:1\n"
      "[-HKEY_LOCAL_MACHINE\\Gone]\n"));
  std::vector<RegValue> v = enumerate("K");
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].name, "a");  // the first spelling of a name stays, its data is replaced
  EXPECT_EQ(v[0].data, bytes({9, 0, 0, 0}));
  EXPECT_EQ(v[1].name, "c");
  long rc = 0;
  // Only Gone was named in the deletion, so this checks that its sub key went with it.
  enumerate("Gone\\Sub", &rc);
  EXPECT_EQ(rc, os::kErrorFileNotFound);
}

TEST_F(HostTest, RegistryWithoutAHeaderStaysEmpty) {
  for (const char* text : {"", "[HKEY_LOCAL_MACHINE\\K]\n\"a\"=dword:1\n"}) {
    SCOPED_TRACE(text);
    // Something valid is loaded first, so that the failed load below is seen to empty the registry
    // and not just to add nothing.
    ASSERT_TRUE(osTest::loadRegistryText("REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"a\"=dword:1\n"));
    EXPECT_FALSE(osTest::loadRegistryText(text));
    long rc = 0;
    enumerate("K", &rc);
    EXPECT_EQ(rc, os::kErrorFileNotFound);
  }
}

// As an import on Windows does: a line that cannot be read is skipped, the lines around it apply.
TEST_F(HostTest, RegistrySkipsUnreadableLinesAndKeepsTheRest) {
  // Each entry breaks one rule: nine digits where a dword has at most eight, digits that are not
  // hex, a string without its closing quote, a name without quotes, a missing equals sign, a key
  // line without its closing bracket.
  const char* const bad[] = {
      "\"a\"=dword:123456789\n",
      "\"a\"=hex:01,zz\n",
      "\"a\"=hex:01,\\\n  zz\n",  // the continuation goes with its line
      "\"a\"=\"open\n",
      "a=dword:1\n",
      "\"a\" dword:1\n",
      "[HKEY_LOCAL_MACHINE\\Other\n\"a\"=dword:1\n",  // a broken key line takes its values with it
  };
  for (const char* line : bad) {
    SCOPED_TRACE(line);
    // The unreadable line sits between two good ones. The key is named again after it because a
    // broken key line leaves no key for the following values to go to.
    std::string text = std::string("REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"before\"=dword:1\n") + line +
                       "[HKEY_LOCAL_MACHINE\\K]\n\"after\"=dword:2\n";
    // False means that at least one line was skipped, not that nothing was loaded: both good
    // values are still there.
    EXPECT_FALSE(osTest::loadRegistryText(text));
    std::vector<RegValue> v = enumerate("K");
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].name, "before");
    EXPECT_EQ(v[1].name, "after");
    long rc = 0;
    // No key may appear from the half-written key line. For the other entries this holds
    // trivially.
    enumerate("Other", &rc);
    EXPECT_EQ(rc, os::kErrorFileNotFound);
  }
  EXPECT_FALSE(osTest::loadRegistryText("REGEDIT4\n\"a\"=dword:1\n[HKEY_LOCAL_MACHINE\\K]\n\"b\"=hex:01,\\\n"));
  EXPECT_TRUE(enumerate("K").empty()) << "a value before any key, a continuation past the end";
}

TEST_F(HostTest, RegistryFileProblemsAreReportedByFileAndLine) {
  char path[] = "/tmp/quorRegXXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  std::string text = crlf("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\K]\n\"UiDebugMask\"=dword:zz\n\"b\"=dword:2\n");
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
  ::setenv("QUOR_REGISTRY_FILE", path, 1);
  osTest::resetAll();
  ::testing::internal::CaptureStderr();
  std::vector<RegValue> v = enumerate("K");
  // The second pass is there to show that the file is neither read nor complained about again.
  enumerate("K");
  std::string said = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].name, "b");
  EXPECT_EQ(said, std::string("quor: ") + path + ":4: the data of 'UiDebugMask' cannot be read; line skipped\n")
      << "one line, once, at the first registry call";

  fd = ::open(path, O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "[HKEY_LOCAL_MACHINE\\K]\n", 23), 23);
  ::close(fd);
  osTest::resetAll();
  ::testing::internal::CaptureStderr();
  long rc = 0;
  enumerate("K", &rc);
  said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(rc, os::kErrorFileNotFound);
  EXPECT_NE(said.find(std::string(path) + ":1: not a registry file"), std::string::npos) << said;
  EXPECT_NE(said.find("the file is not used"), std::string::npos) << said;
  ::unlink(path);
  ::unsetenv("QUOR_REGISTRY_FILE");
  osTest::resetAll();
}

TEST_F(HostTest, RegistryOpenFindsParentsAndSubKeysOfOpenKeys) {
  ASSERT_TRUE(osTest::loadRegistryText("REGEDIT4\n[HKEY_LOCAL_MACHINE\\A\\B\\C]\n\"v\"=dword:5\n"));
  os::RegKey a = nullptr;
  os::RegKey c = nullptr;
  ASSERT_EQ(os::RegOpenKeyExA(os::kHkeyLocalMachine, "a", 0, os::kKeyRead, &a), 0);
  // The path is relative to the open key and again ignores case. A itself was never written in the
  // file and exists only as a parent of C.
  ASSERT_EQ(os::RegOpenKeyExA(a, "b\\c", 0, os::kKeyRead, &c), 0);
  char name[8];
  uint32_t nameLength = sizeof name;
  uint32_t dataLength = 0;
  // A has a sub key but no values, and sub keys are not listed as values. Type and data may be
  // null when the caller does not want them.
  EXPECT_EQ(os::RegEnumValueA(a, 0, name, &nameLength, nullptr, nullptr, nullptr, &dataLength),
            os::kErrorNoMoreItems);
  // nameLength is not set again, so this also needs the failed call above to have left it large
  // enough for "v" and its terminator.
  EXPECT_EQ(os::RegEnumValueA(c, 0, name, &nameLength, nullptr, nullptr, nullptr, &dataLength), 0);
  EXPECT_EQ(dataLength, 4u);
  // Starts as a non-null value, so the check below proves that a failed open clears the result.
  os::RegKey missing = reinterpret_cast<os::RegKey>(1);
  EXPECT_EQ(os::RegOpenKeyExA(a, "B\\D", 0, os::kKeyRead, &missing), os::kErrorFileNotFound);
  EXPECT_EQ(missing, nullptr);
  EXPECT_EQ(os::RegCloseKey(c), 0);
  EXPECT_EQ(os::RegCloseKey(a), 0);
  EXPECT_EQ(os::RegCloseKey(a), os::kErrorInvalidHandle);
}

TEST_F(HostTest, RegistryEnumerationReportsShortBuffersAsWin32Does) {
  ASSERT_TRUE(osTest::loadRegistryText("REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"Name\"=\"abcdef\"\n"));
  os::RegKey key = nullptr;
  ASSERT_EQ(os::RegOpenKeyExA(os::kHkeyLocalMachine, "K", 0, os::kKeyRead, &key), 0);
  char name[16];
  unsigned char data[16];
  uint32_t type = 0;

  // A name buffer that holds the name but not its terminator is too small.
  uint32_t nameLength = 4;
  uint32_t dataLength = sizeof data;
  // "Name" needs five bytes with its terminator, and the capacity given is four.
  EXPECT_EQ(os::RegEnumValueA(key, 0, name, &nameLength, nullptr, &type, data, &dataLength), os::kErrorMoreData);

  // A short data buffer: 234 and the size that is needed.
  nameLength = 5;
  // "abcdef" takes seven bytes with its terminator, so three are too few and the call must report
  // 7.
  dataLength = 3;
  EXPECT_EQ(os::RegEnumValueA(key, 0, name, &nameLength, nullptr, &type, data, &dataLength), os::kErrorMoreData);
  EXPECT_EQ(dataLength, 7u);

  // No data buffer: only the length.
  nameLength = 5;
  dataLength = 0;
  // Asking for the length alone succeeds even with a data length of 0. The same short length with
  // a real buffer would be an error, as above.
  EXPECT_EQ(os::RegEnumValueA(key, 0, name, &nameLength, nullptr, &type, nullptr, &dataLength), 0);
  EXPECT_EQ(dataLength, 7u);
  EXPECT_EQ(nameLength, 4u);
  EXPECT_STREQ(name, "Name");
  EXPECT_EQ(type, 1u);

  // The last call left 4 in nameLength, which would now be too small for the name and its
  // terminator.
  nameLength = sizeof name;
  // Exactly the size needed, to show that the limit itself is accepted.
  dataLength = 7;
  EXPECT_EQ(os::RegEnumValueA(key, 0, name, &nameLength, nullptr, &type, data, &dataLength), 0);
  EXPECT_STREQ(reinterpret_cast<char*>(data), "abcdef");
  nameLength = sizeof name;
  EXPECT_EQ(os::RegEnumValueA(key, 1, name, &nameLength, nullptr, &type, data, &dataLength), os::kErrorNoMoreItems);
  EXPECT_EQ(os::RegCloseKey(key), 0);
}

TEST_F(HostTest, RegistryReadsUtf16FilesOfTheSystemEditor) {
  std::string narrow = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\K]\r\n\"v\"=dword:00000007\r\n";
  // The byte order mark of little-endian UTF-16. In that encoding each ASCII character is its own
  // byte followed by a zero, which the loop adds.
  std::string wide = "\xFF\xFE";
  for (char c : narrow) {
    wide += c;
    wide += '\0';
  }
  ASSERT_TRUE(osTest::loadRegistryText(wide));
  std::vector<RegValue> v = enumerate("K");
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].data, bytes({7, 0, 0, 0}));
}

// ---- Events and threads -----------------------------------------------------------------------

TEST_F(HostTest, NamedEventsAreOneObjectPerNameWhileAHandleIsOpen) {
  // The arguments after the security attributes are manual reset, initial state and name: this
  // event resets itself and starts unset.
  os::Handle first = os::CreateEventA(nullptr, 0, 0, "Global\\QUOR_CACHE_CLEAR_EVENT");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(os::GetLastError(), 0u);
  os::Handle second = os::CreateEventA(nullptr, 1, 1, "Global\\QUOR_CACHE_CLEAR_EVENT");
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  // 183 is the Win32 code for an object that already exists. The call still succeeds, so only the
  // last error tells a caller that it opened another's event.
  EXPECT_EQ(os::GetLastError(), 183u);
  // The second creation opened the first object: its own arguments were ignored.
  EXPECT_EQ(os::WaitForSingleObject(second, 0), os::kWaitTimeout);
  ASSERT_TRUE(os::SetEvent(first));
  // Set through one handle and seen through the other, which shows that both stand for one object.
  EXPECT_EQ(os::WaitForSingleObject(second, 0), os::kWaitObject0);
  EXPECT_EQ(os::WaitForSingleObject(first, 0), os::kWaitTimeout);  // auto-reset by that wait

  EXPECT_TRUE(os::CloseHandle(first));
  EXPECT_TRUE(os::CloseHandle(second));
  // Both handles are closed, so the name is free again. This creation makes a new object and its
  // own arguments count: manual reset and already set.
  os::Handle fresh = os::CreateEventA(nullptr, 1, 1, "Global\\QUOR_CACHE_CLEAR_EVENT");
  EXPECT_EQ(os::GetLastError(), 0u);
  EXPECT_EQ(os::WaitForSingleObject(fresh, 0), os::kWaitObject0);
  EXPECT_EQ(os::WaitForSingleObject(fresh, 0), os::kWaitObject0);  // manual reset stays set
  ASSERT_TRUE(os::ResetEvent(fresh));
  EXPECT_EQ(os::WaitForSingleObject(fresh, 0), os::kWaitTimeout);
  EXPECT_TRUE(os::CloseHandle(fresh));
  EXPECT_FALSE(os::CloseHandle(fresh));
  EXPECT_EQ(os::GetLastError(), os::kErrorInvalidHandle);
  EXPECT_EQ(os::WaitForSingleObject(fresh, 0), os::kWaitFailed);
}

TEST_F(HostTest, AnAutoResetEventReleasesOneWaiterPerSet) {
  os::Handle event = os::CreateEventA(nullptr, 0, 0, nullptr);
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      // The time-out of ten seconds turns a lost signal into a failed count instead of a test that
      // hangs.
      if (os::WaitForSingleObject(event, 10000) == os::kWaitObject0) ++released;
    });
  }
  // Polls for up to about one second and returns as soon as the count is reached. It does not fail
  // by itself; the check after it does.
  auto waitFor = [&](int count) {
    for (int i = 0; i < 500 && released.load() < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  };
  for (int set = 1; set <= 3; ++set) {
    ASSERT_TRUE(os::SetEvent(event));
    waitFor(set);
    // Gives a second waiter, released by mistake, time to show up before the count is compared.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(released.load(), set);
  }
  for (auto& t : waiters) t.join();
  EXPECT_EQ(os::WaitForSingleObject(event, 0), os::kWaitTimeout);
  os::CloseHandle(event);
}

// The parameter points to an array whose first element is the event to wait for. The array must
// outlive the thread, which the test ensures by waiting for the thread before it returns.
uint32_t OS_WINAPI waitThenSet(void* parameter) {
  os::Handle go = static_cast<os::Handle*>(parameter)[0];
  os::WaitForSingleObject(go, os::kInfinite);
  return 7;
}

TEST_F(HostTest, ThreadHandlesAreSignalledWhenTheThreadEnds) {
  os::Handle go = os::CreateEventA(nullptr, 1, 0, nullptr);
  os::Handle args[1] = {go};
  uint32_t id = 0;
  os::Handle thread = os::CreateThread(nullptr, 0, waitThenSet, args, 0, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(id, 0u);
  // While the thread is still blocked on the event its handle must not be signalled, so a short
  // wait has to time out.
  EXPECT_EQ(os::WaitForSingleObject(thread, 30), os::kWaitTimeout);
  os::SetEvent(go);
  EXPECT_EQ(os::WaitForSingleObject(thread, 5000), os::kWaitObject0);
  EXPECT_EQ(os::WaitForSingleObject(thread, 0), os::kWaitObject0);  // stays signalled
  EXPECT_TRUE(os::CloseHandle(thread));
  EXPECT_TRUE(os::CloseHandle(go));
}

// A named mutex excludes another process; one that ends holding it leaves it abandoned. The child
// opens the name only after the fork, so that it holds a lock of its own.
TEST_F(HostTest, ANamedMutexIsMachineWideAndAbandonedByAProcessThatEnds) {
  // The process id keeps runs at the same time from sharing one lock. The file path at the end of
  // the test is built from the same id.
  const std::string name = "Global\\quor-test-" + std::to_string(::getpid());
  // Two pipes put the processes in step: through held the child says that it owns the mutex,
  // through go the parent lets it end.
  int held[2], go[2];
  ASSERT_EQ(::pipe(held), 0);
  ASSERT_EQ(::pipe(go), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    os::Handle mutex = os::CreateMutexA(nullptr, 0, name.c_str());
    char byte = mutex != nullptr && os::WaitForSingleObject(mutex, os::kInfinite) == os::kWaitObject0 ? 'y' : 'n';
    // _exit skips the exit handlers and buffered output inherited from the test program, which
    // would otherwise run or appear twice.
    if (::write(held[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 1) ::_exit(2);
    ::_exit(0);  // still the owner
  }
  char byte = 0;
  ASSERT_EQ(::read(held[0], &byte, 1), 1);
  EXPECT_EQ(byte, 'y');
  os::Handle mutex = os::CreateMutexA(nullptr, 0, name.c_str());
  ASSERT_NE(mutex, nullptr);
  // Tried once without waiting and once with a time-out, since both must see the other process's
  // ownership.
  EXPECT_EQ(os::WaitForSingleObject(mutex, 0), os::kWaitTimeout);
  EXPECT_EQ(os::WaitForSingleObject(mutex, 30), os::kWaitTimeout);
  ASSERT_EQ(::write(go[1], &byte, 1), 1);
  // An abandoned result still makes the caller the owner, so the release that follows is required.
  EXPECT_EQ(os::WaitForSingleObject(mutex, 10000), os::kWaitAbandoned);
  EXPECT_TRUE(os::ReleaseMutex(mutex));
  EXPECT_EQ(os::WaitForSingleObject(mutex, 0), os::kWaitObject0) << "given up in order, it is not abandoned";
  EXPECT_TRUE(os::ReleaseMutex(mutex));
  EXPECT_TRUE(os::CloseHandle(mutex));
  int status = -1;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(status, 0);
  for (int fd : {held[0], held[1], go[0], go[1]}) ::close(fd);
  const char* folder = std::getenv("TMPDIR");
  // Rebuilds the path the backend uses: the temporary folder, a folder per effective user, and the
  // mutex name with its backslash turned into an underscore.
  std::string path = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/quor-" +
                     std::to_string(::geteuid()) + "/quor-mutex-Global_quor-test-" + std::to_string(::getpid()) + ".lock";
  EXPECT_EQ(::unlink(path.c_str()), 0) << path;
}

// A temporary folder of the test's own as TMPDIR, removed with everything in it at the end.
class LockFolderTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    const char* before = std::getenv("TMPDIR");
    // Copied into a string, because the pointer from getenv may no longer be valid once setenv
    // changes the variable.
    if (before != nullptr) m_before = before;
    // Tells an unset variable from one set to an empty string, so that the tear-down puts back
    // exactly what was there.
    m_had = before != nullptr;
    char pattern[] = "/tmp/quor-lock-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_base = pattern;
    ::setenv("TMPDIR", m_base.c_str(), 1);
    m_folder = m_base + "/quor-" + std::to_string(::geteuid());
  }
  void TearDown() override {
    if (m_had) {
      ::setenv("TMPDIR", m_before.c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    // Stays empty when the folder could not be made, and then there is nothing to remove.
    if (!m_base.empty()) {
      EXPECT_EQ(std::system(("rm -rf '" + m_base + "'").c_str()), 0);
    }
    HostTest::TearDown();
  }
  std::string lockFile() const { return m_folder + "/quor-mutex-Global_quor-lock-test.lock"; }

  std::string m_base, m_folder, m_before;
  bool m_had = false;
};

// The lock files of named mutexes are the user's own: the folder is made 0700, the file 0600, and
// a folder or file that another user could have planted or can change fails the open.
TEST_F(LockFolderTest, ANamedMutexOpensOnlyALockOfTheUsersOwn) {
  const char* name = "Global\\quor-lock-test";
  os::Handle mutex = os::CreateMutexA(nullptr, 0, name);
  ASSERT_NE(mutex, nullptr);
  struct stat st;
  // lstat does not follow links, so a link in place of the folder would be seen as one instead of
  // passing as its target.
  ASSERT_EQ(::lstat(m_folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::lstat(lockFile().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // Looks only at the bits for group and others, all of which must be clear.
  EXPECT_EQ(st.st_mode & 0077, 0u);
  EXPECT_TRUE(os::CloseHandle(mutex));

  const std::string elsewhere = m_base + "/elsewhere";
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* what;
    std::string setUp;  // shell commands; the folder, the lock file and another folder are $F, $L, $E
    // Giving a file to another user needs root, so without it these cases are passed over and not
    // failed.
    bool needsRoot;
  };
  const Case cases[] = {
      {"the lock file is a link", "ln -sf \"$E/target\" \"$L\"", false},
      {"the folder is a link", "rm -rf \"$F\" && ln -s \"$E\" \"$F\"", false},
      {"the folder is open to others", "chmod 0755 \"$F\"", false},
      {"the lock file is writable by others", "chmod 0666 \"$L\"", false},
      {"the folder is another user's", "chown 65534 \"$F\"", true},
      {"the lock file is another user's", "chown 65534 \"$L\"", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && !root) continue;
    // Builds a correct folder and lock file before each case, so that the one thing the case
    // spoils is the only reason for the refusal. It also empties the other folder, so that a file
    // found there later comes from this case.
    std::string reset = "rm -rf \"$F\" \"$E\"/*; mkdir -m 0700 \"$F\" && touch \"$L\" && chmod 0600 \"$L\"; ";
    std::string script = "F='" + m_folder + "' L='" + lockFile() + "' E='" + elsewhere + "'; " + reset + c.setUp;
    ASSERT_EQ(std::system(script.c_str()), 0);
    EXPECT_EQ(os::CreateMutexA(nullptr, 0, name), nullptr);
    EXPECT_EQ(os::GetLastError(), os::kErrorAccessDenied);
    // The two places where following a link would create a file: the target of the linked lock
    // file, and a lock file inside the folder that the linked folder points to.
    for (const char* file : {"/target", "/quor-mutex-Global_quor-lock-test.lock"})
      EXPECT_NE(::access((elsewhere + file).c_str(), F_OK), 0) << file << ": nothing was made through the link";
  }
  // Put right again, it opens.
  ASSERT_EQ(std::system(("rm -rf '" + m_folder + "'").c_str()), 0);
  mutex = os::CreateMutexA(nullptr, 0, name);
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(os::WaitForSingleObject(mutex, 0), os::kWaitObject0);
  EXPECT_TRUE(os::ReleaseMutex(mutex));
  EXPECT_TRUE(os::CloseHandle(mutex));
}

// The mutex switches of the fault table: a named mutex that cannot be made, a wait that fails, and
// one that finds the mutex abandoned (and owns it all the same).
TEST_F(LockFolderTest, MutexFaultSwitches) {
  const char* name = "Global\\quor-lock-test";
  // The count selects which coming call fails: with 1 it is the next one, and the creation after
  // it succeeds again.
  osTest::failCall(osTest::Call::CreateMutex, 1);
  EXPECT_EQ(os::CreateMutexA(nullptr, 0, name), nullptr);
  EXPECT_EQ(os::GetLastError(), os::kErrorAccessDenied);
  os::Handle mutex = os::CreateMutexA(nullptr, 0, name);
  ASSERT_NE(mutex, nullptr);

  osTest::failCall(osTest::Call::MutexWait, 1);
  EXPECT_EQ(os::WaitForSingleObject(mutex, 0), os::kWaitFailed);
  EXPECT_EQ(os::GetLastError(), os::kErrorInvalidHandle);
  EXPECT_FALSE(os::ReleaseMutex(mutex)) << "a failed wait owns nothing";

  osTest::failCall(osTest::Call::MutexAbandoned, 1);
  EXPECT_EQ(os::WaitForSingleObject(mutex, 0), os::kWaitAbandoned);
  // Checked from another thread because a Win32 mutex lets its owner wait again at once, which
  // would prove nothing here.
  std::thread other([&] { EXPECT_EQ(os::WaitForSingleObject(mutex, 0), os::kWaitTimeout); });
  other.join();
  EXPECT_TRUE(os::ReleaseMutex(mutex));
  // The abandoned state is reported once. After a proper release the next wait is an ordinary
  // success.
  EXPECT_EQ(os::WaitForSingleObject(mutex, 0), os::kWaitObject0);
  EXPECT_TRUE(os::ReleaseMutex(mutex));
  EXPECT_TRUE(os::CloseHandle(mutex));
}

TEST_F(HostTest, FaultSwitchesFailOnlyTheNextCall) {
  osTest::failNextEventCreation();
  EXPECT_EQ(os::CreateEventA(nullptr, 0, 0, nullptr), nullptr);
  os::Handle event = os::CreateEventA(nullptr, 0, 0, nullptr);
  ASSERT_NE(event, nullptr);
  osTest::failNextSetEvent();
  EXPECT_FALSE(os::SetEvent(event));
  // A SetEvent that fails must leave the event unset, so the wait times out.
  EXPECT_EQ(os::WaitForSingleObject(event, 0), os::kWaitTimeout);
  EXPECT_TRUE(os::SetEvent(event));
  os::CloseHandle(event);

  osTest::failNextThreadCreation();
  os::Handle args[1] = {nullptr};
  EXPECT_EQ(os::CreateThread(nullptr, 0, waitThenSet, args, 0, nullptr), nullptr);

  // Counts allocations from here: the first succeeds, the second fails, and the third succeeds
  // because the switch is then used up.
  osTest::failAllocation(2);
  void* a = os::HeapAlloc(os::GetProcessHeap(), 0, 16);
  void* b = os::HeapAlloc(os::GetProcessHeap(), 0, 16);
  void* c = os::HeapAlloc(os::GetProcessHeap(), os::kHeapZeroMemory, 64);
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(os::GetLastError(), os::kErrorNotEnoughMemory);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(std::vector<unsigned char>(static_cast<unsigned char*>(c), static_cast<unsigned char*>(c) + 64),
            std::vector<unsigned char>(64, 0));
  // Counts a and c. The failed allocation adds nothing to the count.
  EXPECT_EQ(osTest::heapBlocksInUse(), 2);
  os::HeapFree(os::GetProcessHeap(), 0, a);
  os::HeapFree(os::GetProcessHeap(), 0, c);
  EXPECT_EQ(osTest::heapBlocksInUse(), 0);
}

// These are never set back, and neither is the static flag in the test, so the count stays 1 even
// when the test is repeated in one process.
std::atomic<int> gOnceRuns{0};
std::atomic<bool> gOnceFinished{false};
void slowOnce() {
  ++gOnceRuns;
  // The pause between start and finish gives the other callers time to arrive. One that returned
  // without waiting would see the finished flag still false.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  gOnceFinished = true;
}

TEST_F(HostTest, RunOnceRunsOnceAndMakesConcurrentCallersWait) {
  static os::OnceFlag flag;
  std::atomic<int> sawUnfinished{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&] {
      os::RunOnce(&flag, slowOnce);
      if (!gOnceFinished) ++sawUnfinished;
    });
  }
  for (auto& t : callers) t.join();
  os::RunOnce(&flag, slowOnce);
  EXPECT_EQ(gOnceRuns.load(), 1);
  EXPECT_EQ(sawUnfinished.load(), 0);
}

// ---- Clock and timers -------------------------------------------------------------------------

TEST_F(HostTest, VirtualClockSleepsAndTimesOutWithoutRealWaiting) {
  osTest::useVirtualClock(true);
  auto realStart = std::chrono::steady_clock::now();
  uint32_t start = os::GetTickCount();
  os::Sleep(100000);
  // Unsigned subtraction gives the right difference even if the 32-bit tick count wraps between
  // the two readings.
  EXPECT_EQ(os::GetTickCount() - start, 100000u);
  os::Handle event = os::CreateEventA(nullptr, 0, 0, nullptr);
  EXPECT_EQ(os::WaitForSingleObject(event, 5000), os::kWaitTimeout);
  // A wait that times out moves the virtual clock by its whole time-out: 100000 from the sleep
  // plus 5000.
  EXPECT_EQ(os::GetTickCount() - start, 105000u);
  osTest::advanceClock(30);
  EXPECT_EQ(os::GetTickCount() - start, 105030u);
  // Only Sleep is counted here. The timed-out wait and the direct advance moved the clock but
  // leave this at 100000.
  EXPECT_EQ(osTest::sleptMilliseconds(), 100000u);
  EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(2));

  // An event set by another thread within the slice satisfies the wait without moving the clock.
  osTest::setVirtualWaitSlice(2000);
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    os::SetEvent(event);
  });
  EXPECT_EQ(os::WaitForSingleObject(event, 60000), os::kWaitObject0);
  setter.join();
  // Still at 105030, although the wait was allowed 60000: the event came before any virtual time
  // was used up.
  EXPECT_EQ(os::GetTickCount() - start, 105030u);

  // A virtual wait ends when another thread's Sleep passes its time-out.
  os::Handle never = os::CreateEventA(nullptr, 1, 0, nullptr);
  std::thread sleeper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // 700 is more than the other thread's time-out of 500, so this sleep carries the clock past
    // its end.
    os::Sleep(700);
  });
  realStart = std::chrono::steady_clock::now();
  EXPECT_EQ(os::WaitForSingleObject(never, 500), os::kWaitTimeout);
  // The limit is below the slice of 2000 set above, so a wait that ended only because its slice
  // ran out would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::milliseconds(1500));
  sleeper.join();
  os::CloseHandle(event);
  os::CloseHandle(never);
}

// The stop handshake of a worker thread: it signals, sleeps, withdraws the signal; the thread that
// waits for the signal must never time out because the worker's sleep moved the clock first.
TEST_F(HostTest, VirtualTimeWaitsUntilAReleasedWaiterHasRun) {
  osTest::useVirtualClock(true);
  os::Handle ok = os::CreateEventA(nullptr, 0, 0, nullptr);
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    while (!stop) {
      os::SetEvent(ok);
      os::Sleep(1000);
      os::ResetEvent(ok);
    }
  });
  // In virtual time the signal comes every 1000, well inside the 5000 allowed. Fifty rounds give a
  // clock that runs ahead of the released waiter many chances to show.
  for (int i = 0; i < 50; ++i) ASSERT_EQ(os::WaitForSingleObject(ok, 5000), os::kWaitObject0) << i;
  stop = true;
  worker.join();
  os::CloseHandle(ok);
}

struct TimerCall {
  unsigned int message;
  uintptr_t id;
  uint32_t time;
};
// Global because a timer callback is a plain function without a parameter for the caller's own
// data.
std::vector<TimerCall> gTimerCalls;
void OS_WINAPI recordTimer(void* window, unsigned int message, uintptr_t id, uint32_t time) {
  // The timers here are set without a window, so the callback must get none.
  EXPECT_EQ(window, nullptr);
  gTimerCalls.push_back(TimerCall{message, id, time});
}

TEST_F(HostTest, TimersFireOnlyWhileTheirThreadPumps) {
  gTimerCalls.clear();
  osTest::useVirtualClock(true);
  uint32_t start = os::GetTickCount();
  // Without a window the requested id is ignored, and the returned one is what KillTimer and the
  // callback use.
  uintptr_t id = os::SetTimer(nullptr, 0, 120000, recordTimer);
  ASSERT_NE(id, 0u);
  uintptr_t other = os::SetTimer(nullptr, 0, 50000, recordTimer);
  EXPECT_NE(other, id);
  EXPECT_TRUE(os::KillTimer(nullptr, other));
  EXPECT_EQ(osTest::armedTimers(), 1);

  os::Sleep(200000);  // due, but nothing runs it until the owner pumps
  EXPECT_TRUE(gTimerCalls.empty());
  std::thread stranger([id] {
    // Timers belong to the thread that set them. This thread, however long it pumps, must neither
    // run, count nor kill the one set by the test's thread.
    os::PumpMessages(500000);
    EXPECT_EQ(osTest::armedTimers(), 0);
    EXPECT_FALSE(os::KillTimer(nullptr, id));
  });
  stranger.join();
  EXPECT_TRUE(gTimerCalls.empty());

  os::PumpMessages(0);
  // At least 200000 have passed on a period of 120000, more than the due time alone, yet there is
  // one call: a late timer does not queue up calls.
  ASSERT_EQ(gTimerCalls.size(), 1u);
  // 0x113 is WM_TIMER, the message number Win32 passes to a timer callback.
  EXPECT_EQ(gTimerCalls[0].message, 0x113u);
  EXPECT_EQ(gTimerCalls[0].id, id);
  EXPECT_EQ(gTimerCalls[0].time, os::GetTickCount());

  // It keeps firing every period, at its due times, until killed.
  gTimerCalls.clear();
  uint32_t pumpStart = os::GetTickCount();
  os::PumpMessages(250000);
  // The next period starts at the late call just made, so the due times are 120000 and 240000
  // after pumpStart. A third at 360000 lies beyond the 250000 pumped.
  ASSERT_EQ(gTimerCalls.size(), 2u);
  EXPECT_EQ(gTimerCalls[0].time - pumpStart, 120000u);
  EXPECT_EQ(gTimerCalls[1].time - pumpStart, 240000u);
  EXPECT_EQ(os::GetTickCount() - pumpStart, 250000u);
  EXPECT_TRUE(os::KillTimer(nullptr, id));
  os::PumpMessages(500000);
  EXPECT_EQ(gTimerCalls.size(), 2u);
  EXPECT_EQ(osTest::armedTimersOfAllThreads(), 0);
  EXPECT_GT(os::GetTickCount() - start, 0u);
}

void OS_WINAPI rearmTimer(void*, unsigned int, uintptr_t id, uint32_t time) {
  gTimerCalls.push_back(TimerCall{0, id, time});
  os::KillTimer(nullptr, id);
  // The first and second call each set a new timer and the third does not, so the chain ends with
  // three calls and nothing armed.
  if (gTimerCalls.size() < 3) os::SetTimer(nullptr, 0, 20, rearmTimer);
}

TEST_F(HostTest, TimersRunOnTheRealClockAndMayRearmFromTheirCallback) {
  gTimerCalls.clear();
  ASSERT_NE(os::SetTimer(nullptr, 0, 20, rearmTimer), 0u);
  auto start = std::chrono::steady_clock::now();
  os::PumpMessages(400);
  // Slightly less than the 400 asked for, to allow for rounding between the two clocks.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(390));
  EXPECT_EQ(gTimerCalls.size(), 3u);
  EXPECT_EQ(osTest::armedTimers(), 0);
}

TEST_F(HostTest, ATimerDiesWithItsThread) {
  // The thread ends without killing its timer, so the count over all threads shows whether the
  // backend drops it.
  std::thread owner([] { EXPECT_NE(os::SetTimer(nullptr, 0, 1000, recordTimer), 0u); });
  owner.join();
  EXPECT_EQ(osTest::armedTimersOfAllThreads(), 0);
}

// ---- Devices ----------------------------------------------------------------------------------

TEST_F(HostTest, AttachedDevicesAnswerRequestsAndMayCallBackIn) {
  int calls = 0;
  osTest::attachDevice("\\\\.\\Scsi1:", [&](uint32_t code, void* in, uint32_t inSize, void* out, uint32_t outSize,
                                           uint32_t* bytesReturned) {
    ++calls;
    EXPECT_EQ(code, 0x4D008u);
    EXPECT_EQ(inSize, 4u);
    std::memcpy(out, in, 4);
    *bytesReturned = outSize;
    // The backend holds no lock here: a handler may use the backend itself.
    os::Handle inner = os::CreateFileA("\\\\.\\PhysicalDrive0", 0, 0, nullptr, os::kOpenExisting, 0, nullptr);
    // No such device is attached, so the open fails. What matters is that it returns at all while
    // a request is being served.
    EXPECT_EQ(inner, os::kInvalidHandleValue);
    return true;
  });
  os::Handle missing = os::CreateFileA("\\\\.\\Scsi0:", os::kGenericRead | os::kGenericWrite,
                                       os::kFileShareRead | os::kFileShareWrite, nullptr, os::kOpenExisting, 0, nullptr);
  EXPECT_EQ(missing, os::kInvalidHandleValue);
  EXPECT_EQ(os::GetLastError(), os::kErrorFileNotFound);
  // Attached as Scsi1 and opened as SCSI1: device names ignore case.
  os::Handle device = os::CreateFileA("\\\\.\\SCSI1:", os::kGenericRead, 0, nullptr, os::kOpenExisting, 0, nullptr);
  ASSERT_NE(device, os::kInvalidHandleValue);
  EXPECT_EQ(osTest::openDeviceHandles(), 1);

  uint32_t in = 0x11223344;
  uint32_t out = 0;
  // A starting value that no correct answer gives, so the later check proves that the count was
  // written.
  uint32_t returned = 99;
  EXPECT_TRUE(os::DeviceIoControl(device, 0x4D008, &in, 4, &out, 4, &returned, nullptr));
  EXPECT_EQ(out, in);
  EXPECT_EQ(returned, 4u);
  EXPECT_EQ(calls, 1);
  // Failed opens are recorded too, each in the caller's spelling. The drive comes last because the
  // handler opened it during the request. Taking the list empties it.
  EXPECT_EQ(osTest::takeOpenedPaths(),
            (std::vector<std::string>{"\\\\.\\Scsi0:", "\\\\.\\SCSI1:", "\\\\.\\PhysicalDrive0"}));
  EXPECT_TRUE(osTest::takeOpenedPaths().empty());

  // Attaching under a name already in use replaces the handler, and the handle opened earlier
  // reaches the new one.
  osTest::attachDevice("\\\\.\\scsi1:", [](uint32_t, void*, uint32_t, void*, uint32_t, uint32_t*) { return false; });
  EXPECT_FALSE(os::DeviceIoControl(device, 1, nullptr, 0, nullptr, 0, &returned, nullptr));
  // 31 is the Win32 code for a device that does not work, used when the handler returns false.
  EXPECT_EQ(os::GetLastError(), 31u);
  osTest::detachDevice("\\\\.\\Scsi1:");
  EXPECT_FALSE(os::DeviceIoControl(device, 1, nullptr, 0, nullptr, 0, &returned, nullptr));
  // 1167 is the Win32 code for a device that is not connected. The handle is still open, which
  // sets this apart from the invalid handle after the close.
  EXPECT_EQ(os::GetLastError(), 1167u);

  EXPECT_TRUE(os::CloseHandle(device));
  EXPECT_EQ(osTest::openDeviceHandles(), 0);
  EXPECT_FALSE(os::DeviceIoControl(device, 1, nullptr, 0, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(os::GetLastError(), os::kErrorInvalidHandle);
}

// ---- Modules ----------------------------------------------------------------------------------

std::string moduleFileOf(const void* address) {
  os::Module module = nullptr;
  // The reference count is left unchanged, so the module found here must not be freed.
  EXPECT_TRUE(os::GetModuleHandleExA(os::kGetModuleHandleExFromAddress | os::kGetModuleHandleExUnchangedRefcount,
                                     address, &module));
  char path[4096];
  uint32_t length = os::GetModuleFileNameA(module, path, sizeof path);
  EXPECT_EQ(length, std::strlen(path));
  return path;
}

std::string executable() {
  char path[4096];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  // readlink writes no terminator, so the string is built from the returned length. A failure
  // gives an empty string.
  return std::string(path, n > 0 ? static_cast<size_t>(n) : 0);
}

TEST_F(HostTest, ModulesAreFoundByAddressAndLoadedByTheirDllName) {
  EXPECT_EQ(moduleFileOf(reinterpret_cast<const void*>(&moduleFileOf)), executable());
  char own[4096];
  EXPECT_EQ(os::GetModuleFileNameA(nullptr, own, sizeof own), executable().size());

  std::string backend = moduleFileOf(reinterpret_cast<const void*>(&os::GetTickCount));
  // 13 is the length of the name compared next, and substr would throw on a shorter path.
  ASSERT_GT(backend.size(), 13u);
  EXPECT_EQ(backend.substr(backend.size() - 13), "/libquoros.so");
  EXPECT_EQ(backend[0], '/');

  // A short buffer gets the cut, terminated path and its own size back.
  char shortBuffer[5];
  // Four characters and the terminator fit. A return value equal to the buffer size is how a
  // caller learns that the path was cut.
  EXPECT_EQ(os::GetModuleFileNameA(nullptr, shortBuffer, sizeof shortBuffer), 5u);
  EXPECT_EQ(std::string(shortBuffer), executable().substr(0, 4));

  // The file on disk ends in .so. Asking for it as .DLL checks that the loader maps the Windows
  // name, in either case, to the host's file.
  std::string dllName = backend.substr(0, backend.size() - 3) + ".DLL";
  os::Module loaded = os::LoadLibraryA(dllName.c_str());
  ASSERT_NE(loaded, nullptr);
  // Entries are found by their exported symbol, here the mangled C++ name of a function without
  // parameters. Changing its signature or namespace changes this text.
  void* entry = os::GetProcAddress(loaded, "_ZN2os12GetTickCountEv");
  EXPECT_EQ(entry, reinterpret_cast<void*>(&os::GetTickCount));
  EXPECT_EQ(os::GetProcAddress(loaded, "noSuchEntry"), nullptr);
  EXPECT_EQ(os::GetLastError(), os::kErrorProcNotFound);
  EXPECT_TRUE(os::FreeLibrary(loaded));

  EXPECT_EQ(os::LoadLibraryA("/nonexistent/DriverSim.dll"), nullptr);
  EXPECT_EQ(os::GetLastError(), os::kErrorModNotFound);
}

// ---- Debug output, version, COM ---------------------------------------------------------------

// The file gets UTF-8 (a byte above 0x7F is its Latin-1 character); the capture the bytes as sent.
TEST_F(HostTest, DebugRecordsGoAsUtf8ToTheNamedFileAndUnchangedToTheCapture) {
  char path[] = "/tmp/quorDbgXXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  os::OutputDebugStringA("nowhere\n");  // unset: the records go nowhere
  ::setenv("QUOR_DEBUG_OUTPUT", path, 1);
  os::OutputDebugStringA("first\r\n");
  os::OutputDebugStringA("\x01\xfe no newline");
  os::OutputDebugStringA("\xb6\xb6\xb6 VELM:");
  // While capture is on the record goes to the capture instead of the file, which is why it is
  // missing from the file's text below.
  osTest::captureDebugOutput(true);
  os::OutputDebugStringA("captured \xb6");
  osTest::captureDebugOutput(false);
  ::unsetenv("QUOR_DEBUG_OUTPUT");
  os::OutputDebugStringA("nowhere again");
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // 0xFE becomes c3 be and each 0xB6 becomes c2 b6, while bytes below 0x80 stay as they are. No
  // line ends are added, so the records run together.
  EXPECT_EQ(text.str(), "first\r\n\x01\xc3\xbe no newline\xc2\xb6\xc2\xb6\xc2\xb6 VELM:");
  EXPECT_EQ(osTest::takeDebugOutput(), std::vector<std::string>{"captured \xb6"});
  ::unlink(path);
}

TEST_F(HostTest, AnUnwritableDebugOutputIsSaidOnceOnStandardError) {
  ::setenv("QUOR_DEBUG_OUTPUT", "/nonexistent-folder/quor.log", 1);
  ::testing::internal::CaptureStderr();
  os::OutputDebugStringA("first\n");
  os::OutputDebugStringA("second\n");
  std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(said.find("quor: QUOR_DEBUG_OUTPUT '/nonexistent-folder/quor.log' cannot be written"), 0u) << said;
  EXPECT_EQ(said.find('\n'), said.size() - 1) << "one line for both records: " << said;
  EXPECT_EQ(said.find("first"), std::string::npos);
  ::unsetenv("QUOR_DEBUG_OUTPUT");
}

TEST_F(HostTest, VersionAndComFollowTheControls) {
  os::OsVersionInfo info{};
  // As on Windows, the caller states the structure's size before the call.
  info.versionInfoSize = sizeof info;
  ASSERT_TRUE(os::GetVersionExA(&info));
  EXPECT_EQ(info.majorVersion, 6u);
  EXPECT_EQ(info.minorVersion, 1u);
  osTest::setSystemVersion(5, 0);
  ASSERT_TRUE(os::GetVersionExA(&info));
  EXPECT_EQ(info.majorVersion, 5u);
  EXPECT_EQ(info.minorVersion, 0u);
  // The third argument makes the version call itself fail, whatever numbers are set.
  osTest::setSystemVersion(6, 1, true);
  EXPECT_FALSE(os::GetVersionExA(&info));

  EXPECT_LT(os::CoInitializeEx(nullptr, os::kCoinitApartmentThreaded), 0);
  // Starts non-null, so the check below proves that the failed creation clears it.
  os::ComObject locator = &info;
  EXPECT_LT(os::CreateWbemLocator(&locator), 0);
  EXPECT_EQ(locator, nullptr);
}

TEST_F(HostTest, TheFatalPathShowsItsTextAndEndsTheProcessWithTheCode) {
  // The block runs in a child process, so ExitProcess does not end the test program. The last
  // argument is matched against the child's standard error, where the box appears as caption,
  // colon and text.
  EXPECT_EXIT(
      {
        os::MessageBoxA(nullptr, "SetEvent failed: GetLastError returned 6\n", "Error", os::kMbOk);
        os::ExitProcess(6);
      },
      ::testing::ExitedWithCode(6), "Error: SetEvent failed: GetLastError returned 6\n");
}

}  // namespace

// A module pinned through the module-of-an-address call stays loaded after its last FreeLibrary,
// as the library needs for a timer callback that may still run after the process unloads it.
TEST_F(HostTest, APinnedModuleOutlivesItsLastFreeLibrary) {
  std::string backend = moduleFileOf(reinterpret_cast<const void*>(&os::GetTickCount));
  // The simulated driver is looked for next to the backend library, whatever folder the tests are
  // started from.
  std::string folder = backend.substr(0, backend.rfind('/') + 1);
  std::string stem = folder + "DriverSim";
  auto loadedNow = [&] {
    // RTLD_NOLOAD gives a handle only for a library that is already loaded, but that handle still
    // adds a reference. Without the dlclose the probe itself would keep the module loaded.
    void* handle = ::dlopen((stem + ".so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) ::dlclose(handle);
    return handle != nullptr;
  };

  os::Module module = os::LoadLibraryA((stem + ".dll").c_str());
  ASSERT_NE(module, nullptr);
  EXPECT_TRUE(os::FreeLibrary(module));
  // Needed as a baseline: if the module stayed loaded without a pin, the final check would prove
  // nothing.
  ASSERT_FALSE(loadedNow()) << "unloaded by its last FreeLibrary";

  module = os::LoadLibraryA((stem + ".dll").c_str());
  ASSERT_NE(module, nullptr);
  os::Module pinned = nullptr;
  ASSERT_TRUE(os::GetModuleHandleExA(os::kGetModuleHandleExFromAddress | os::kGetModuleHandleExPin,
                                     os::GetProcAddress(module, "ismInit"), &pinned));
  EXPECT_TRUE(os::FreeLibrary(pinned));
  // The second release for a single load. Only the pin can still hold the module now.
  EXPECT_TRUE(os::FreeLibrary(module));
  EXPECT_TRUE(loadedNow());
}

// The host's code page is single-byte ASCII: only A to Z have lower-case forms.
TEST_F(HostTest, LowerCasingChangesOnlyAsciiLetters) {
  // Holds Z and the characters just outside the letter range, @ before A and [ after Z, so a bound
  // that is off by one changes the text. The two high bytes have lower-case forms in other code
  // pages and must stay here.
  char text[] = "AbZ\\Q[@\xC9\xDE";
  EXPECT_EQ(os::CharLowerBuffA(text, sizeof(text) - 1), sizeof(text) - 1);
  EXPECT_STREQ(text, "abz\\q[@\xC9\xDE");
}
