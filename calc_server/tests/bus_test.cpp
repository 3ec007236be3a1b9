// The OLE layer across programs, with real programs on a private session bus:
//   - the tessarin executable as the server, this test as the controller
//     (CoCreateInstance, GetActiveObject and their proxies), busctl as a
//     second controller;
//   - a small server forked from this test whose class factory makes a new
//     object for every creation, to follow references per controller.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "bus_fixture.h"
#include "bus_internal.h"
#include "bus_report.h"
#include "dispatch_calls.h"
#include "ole_unknown.h"
#include "tessarin.h"
#include "win_testing.h"

namespace {

const std::string kName = bus::ClassBusName(CLSID_CCalc);
const std::string kRunning = bus::RunningObjectPath(CLSID_CCalc);

// ---- calls through a proxy ----

int32_t Value(IDispatch* pdisp) {
  VARIANT result;
  EXPECT_EQ(Call(pdisp, "VALUE", DISPATCH_PROPERTYGET, nullptr, &result), NOERROR);
  EXPECT_EQ(result.vt, VT_I4);
  return result.lVal;
}

// A property put carries the new value as its one argument, here a VT_I4.
HRESULT SetValue(IDispatch* pdisp, int32_t v) {
  VARIANT arg, result;
  VariantInit(&arg);
  arg.vt = VT_I4;
  arg.lVal = v;
  return Call(pdisp, "VALUE", DISPATCH_PROPERTYPUT, &arg, &result);
}

// Starts busctl as a process of its own, so its calls come from a different bus connection than
// the proxies'. The output keeps its final newline, which is why the expected texts end in "\n".
std::string Busctl(std::vector<std::string> args, int* rc = nullptr) {
  std::vector<std::string> argv = {"busctl", "--user"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out;
  int status = RunCommand(argv, &out);
  if (rc != nullptr) *rc = status;
  return out;
}

// The caller owns the reference in the returned pointer. A failed creation is reported here
// without ending the test, so callers that go on to use the pointer check it for null.
IDispatch* Create() {
  void* pv = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_CCalc, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, &pv), NOERROR);
  return static_cast<IDispatch*>(pv);
}

// ---- names and errors, without a peer ----

TEST(BusNames, ClassNamesAndPathsCarryTheIdentifiersHexDigits) {
  // The last part of the name is the letter C and the identifier's 32 hex digits without dashes.
  // An element of a well-known bus name may not begin with a digit, which the leading letter takes
  // care of.
  EXPECT_EQ(kName, "org.tessarin.ole.C6B4AC18C01EA4F9290517D8A0FC52C5D");
  EXPECT_EQ(bus::ClassPath(CLSID_CCalc), "/org/tessarin/ole/C6B4AC18C01EA4F9290517D8A0FC52C5D");
  EXPECT_EQ(kRunning, "/org/tessarin/ole/C6B4AC18C01EA4F9290517D8A0FC52C5D/RunningObject");
  EXPECT_EQ(bus::GuidToText(IID_IDispatch), "{00020400-0000-0000-C000-000000000046}");
}

TEST(BusNames, InterfaceIdentifiersAreReadInTheirWrittenForms) {
  struct Row {
    const char* text;
    bool ok;
  };
  const Row rows[] = {
      {"{00020400-0000-0000-C000-000000000046}", true},
      {"00020400-0000-0000-c000-000000000046", true},
      {"0002040000000000C000000000000046", true},
      {"{00020400-0000-0000-C000-00000000004}", false},    // a digit short
      {"{00020400-0000-0000-C000-0000000000467}", false},  // a digit over
      {"{00020400-00000-000-C000-000000000046}", false},   // a dash misplaced
      {"{00020400-0000-0000-C000-00000000004G}", false},   // not hex
      {"{00020400-0000-0000-C000-000000000046", false},    // one brace
      {"", false},
  };
  for (const Row& row : rows) {
    GUID g{};
    EXPECT_EQ(bus::GuidFromText(row.text, &g), row.ok) << row.text;
    // The accepted rows all spell the same identifier, with braces, in lower case or as bare
    // digits, so one comparison serves them all.
    if (row.ok) {
      EXPECT_TRUE(g == IID_IDispatch) << row.text;
    }
  }
}

TEST(BusErrors, AnHresultCrossesTheBusAndComesBack) {
  // The last code is built from a raw number; the name check below allows for a code without a
  // name, which travels as "Failure".
  for (HRESULT hr : {E_NOINTERFACE, DISP_E_TYPEMISMATCH, MakeHr(0x80041234)}) {
    sd_bus_error err = SD_BUS_ERROR_NULL;
    EXPECT_LT(bus::ReplyHr(&err, hr, "detail"), 0);
    const char* name = HResultName(hr);
    EXPECT_EQ(std::string(err.name), std::string("org.tessarin.ole.Error.") + (name ? name : "Failure"));
    // The fallback E_FAIL is none of the codes tried, so getting hr back shows that it was taken
    // from the error and not from the default.
    EXPECT_EQ(bus::HrOfError(&err, -EIO, E_FAIL), hr);
    sd_bus_error_free(&err);
  }
  struct Row {
    const char* name;
    HRESULT hr;
  };
  const Row rows[] = {
      {SD_BUS_ERROR_SERVICE_UNKNOWN, REGDB_E_CLASSNOTREG},
      {SD_BUS_ERROR_UNKNOWN_OBJECT, CO_E_OBJNOTCONNECTED},
      {SD_BUS_ERROR_UNKNOWN_METHOD, DISP_E_MEMBERNOTFOUND},
      {SD_BUS_ERROR_INVALID_ARGS, E_INVALIDARG},
      {SD_BUS_ERROR_NO_REPLY, RPC_E_DISCONNECTED},
      {SD_BUS_ERROR_TIMEOUT, RPC_E_TIMEOUT},
      {"org.freedesktop.DBus.Error.Spawn.ChildExited", CO_E_SERVER_EXEC_FAILURE},
      {"org.freedesktop.DBus.Error.Spawn.ExecFailed", CO_E_SERVER_EXEC_FAILURE},
      {"org.example.Whatever", E_FAIL},
  };
  for (const Row& row : rows) {
    sd_bus_error err = SD_BUS_ERROR_MAKE_CONST(row.name, "text");
    // The fallback passed here is also the last row's expected result: an error name the mapping
    // does not know gives back the caller's default.
    EXPECT_EQ(bus::HrOfError(&err, -EIO, E_FAIL), row.hr) << row.name;
  }
}

// This test is a controller: OLE is initialised for each test.
class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(OleInitialize(nullptr), NOERROR); }
  // Servers still on the list are killed and reaped, so that one left by a failed test does not
  // hold the class name when the next test starts its own.
  void TearDown() override {
    for (pid_t pid : m_servers) {
      kill(pid, SIGKILL);
      WaitExit(pid);
    }
    OleUninitialize();
    // The test that goes through both call paths ends with peer calls switched off; later tests in
    // this process get them switched on again.
    OleSetPeerCalls(true);
  }
  // Returns as soon as the process is spawned, before it has registered anything. Callers wait for
  // the class name to get an owner before they create or look up the calculator.
  pid_t StartServer() {
    pid_t pid = Spawn({TESSARIN_EXE});
    m_servers.push_back(pid);
    return pid;
  }
  // Call this once a server has been reaped. Its process id may then be given to another process,
  // which TearDown would otherwise kill.
  void Forget(pid_t pid) { m_servers.erase(std::remove(m_servers.begin(), m_servers.end(), pid), m_servers.end()); }

  BusWatcher m_watcher;
  std::vector<pid_t> m_servers;
};

TEST_F(ControllerTest, WithoutAServerNothingIsReachable) {
  void* pv = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_CCalc, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, &pv), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(pv, nullptr);
  IUnknown* punk = nullptr;
  EXPECT_EQ(GetActiveObject(CLSID_CCalc, nullptr, &punk), MK_E_UNAVAILABLE);
  EXPECT_EQ(punk, nullptr);
}

TEST_F(ControllerTest, CreationAndLookupGiveTheOneCalculatorThatAllControllersShare) {
  StartServer();
  ASSERT_TRUE(m_watcher.WaitForOwner(kName));
  IDispatch* pCreated = Create();
  ASSERT_NE(pCreated, nullptr);
  IUnknown* punk = nullptr;
  ASSERT_EQ(GetActiveObject(CLSID_CCalc, nullptr, &punk), NOERROR);
  void* pv = nullptr;
  ASSERT_EQ(punk->QueryInterface(IID_IDispatch, &pv), NOERROR);
  IDispatch* pActive = static_cast<IDispatch*>(pv);
  EXPECT_EQ(pCreated, pActive) << "one object, one identity";

  // The keys 1 and 2 build 12 in the accumulator, + makes the addition pending, 3 becomes the
  // operand and = leaves 12 + 3 = 15. The keys go in through one pointer and the result is read
  // through the other.
  for (const char* key : {"1", "2", "+", "3", "="}) ASSERT_EQ(Press(pCreated, key), NOERROR);
  EXPECT_EQ(Value(pActive), 15);
  // busctl, another controller, sees the same calculator and changes it.
  EXPECT_EQ(Busctl({"get-property", kName, kRunning, bus::kIfaceTyped, "VALUE"}), "i 15\n");
  int rc = -1;
  Busctl({"set-property", kName, kRunning, bus::kIfaceTyped, "VALUE", "i", "42"}, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(Value(pCreated), 42);
  // A negative number checks that the sign survives the crossing. It is written as VALUE and read
  // back as ACCUM, so both members must reach the same accumulator.
  EXPECT_EQ(SetValue(pActive, -5), NOERROR);
  EXPECT_EQ(Busctl({"get-property", kName, kRunning, bus::kIfaceTyped, "ACCUM"}), "i -5\n");

  pActive->Release();
  punk->Release();
  pCreated->Release();
}

TEST_F(ControllerTest, OnlyIUnknownAndIDispatchAreHandedOut) {
  StartServer();
  ASSERT_TRUE(m_watcher.WaitForOwner(kName));
  const IID other = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
  for (const IID* piid : {&IID_IClassFactory, &IID_ITypeInfo, &other}) {
    // Starts as a non-null pattern, so that the null check below proves the failed call cleared
    // it.
    void* pv = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(CLSID_CCalc, nullptr, CLSCTX_LOCAL_SERVER, *piid, &pv), E_NOINTERFACE);
    EXPECT_EQ(pv, nullptr);
  }
  void* pv = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_CCalc, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &pv), NOERROR);
  static_cast<IUnknown*>(pv)->Release();
  // Aggregation and in-process creation are not served.
  EXPECT_EQ(CoCreateInstance(CLSID_CCalc, static_cast<IUnknown*>(pv), CLSCTX_LOCAL_SERVER, IID_IDispatch, &pv),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(CoCreateInstance(CLSID_CCalc, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, &pv), REGDB_E_CLASSNOTREG);
}

TEST_F(ControllerTest, LockServerAnswersAndChangesNothing) {
  StartServer();
  ASSERT_TRUE(m_watcher.WaitForOwner(kName));
  IDispatch* pdisp = Create();
  // A value other than the initial 0 would show if either lock call reset or replaced the
  // calculator.
  ASSERT_EQ(SetValue(pdisp, 77), NOERROR);
  for (const char* lock : {"true", "false"}) {
    int rc = -1;
    EXPECT_EQ(Busctl({"call", kName, bus::ClassPath(CLSID_CCalc), bus::kIfaceClass, "LockServer", "b", lock}, &rc), "");
    EXPECT_EQ(rc, 0) << lock;
  }
  EXPECT_EQ(Value(pdisp), 77);
  pdisp->Release();
}

TEST_F(ControllerTest, AfterQuitNothingAnswers) {
  pid_t pid = StartServer();
  ASSERT_TRUE(m_watcher.WaitForOwner(kName));
  IDispatch* pdisp = Create();
  VARIANT result;
  EXPECT_EQ(Call(pdisp, "QUIT", DISPATCH_METHOD, nullptr, &result), NOERROR);
  // Waiting for the process to end comes first: its bus connection closes with it, and the checks
  // below expect the name to be free. Status 0 means that QUIT led to an ordinary exit.
  EXPECT_EQ(WaitExit(pid), 0);
  Forget(pid);
  EXPECT_EQ(m_watcher.Owner(kName), "");
  EXPECT_EQ(Press(pdisp, "1"), RPC_E_DISCONNECTED);
  IUnknown* punk = nullptr;
  EXPECT_EQ(GetActiveObject(CLSID_CCalc, nullptr, &punk), MK_E_UNAVAILABLE);
  pdisp->Release();
}

// The ways our proxies reach the calculator: its peer socket, or the bus.
struct CallPath {
  const char* name;
  // Handed to OleSetPeerCalls: true for the peer socket, false for the bus.
  bool peer;
};
constexpr CallPath kCallPaths[] = {{"peer connection", true}, {"bus", false}};

TEST_F(ControllerTest, AServerThatEndsGivesTheSameErrorsOverEitherPath) {
  for (const CallPath& path : kCallPaths) {
    SCOPED_TRACE(path.name);
    // Set before the proxy is created, so that its creation and all its calls run under the same
    // setting.
    OleSetPeerCalls(path.peer);
    // Ended by QUIT or by SIGTERM (the window's close) while the proxy is idle.
    for (bool quit : {true, false}) {
      SCOPED_TRACE(quit ? "QUIT" : "SIGTERM");
      pid_t pid = StartServer();
      ASSERT_TRUE(m_watcher.WaitForOwner(kName));
      IDispatch* pdisp = Create();
      ASSERT_NE(pdisp, nullptr);
      // One call that succeeds first shows that the path works, so the later error can be put down
      // to the server's end.
      ASSERT_EQ(Press(pdisp, "1"), NOERROR);
      VARIANT result;
      if (quit)
        EXPECT_EQ(Call(pdisp, "QUIT", DISPATCH_METHOD, nullptr, &result), NOERROR);
      else
        kill(pid, SIGTERM);
      // SIGTERM must give 0 as well, because the program turns it into a close of its window. Had
      // the signal itself ended the process, WaitExit would return 128 + 15 = 143.
      EXPECT_EQ(WaitExit(pid), 0);
      Forget(pid);
      EXPECT_EQ(Press(pdisp, "1"), RPC_E_DISCONNECTED);
      pdisp->Release();
    }

    // Killed while a call waits for its answer.
    pid_t pid = StartServer();
    ASSERT_TRUE(m_watcher.WaitForOwner(kName));
    IDispatch* pdisp = Create();
    ASSERT_NE(pdisp, nullptr);
    ASSERT_EQ(Press(pdisp, "1"), NOERROR);
    // A stopped process keeps its connections open but cannot answer, so the next call is sure to
    // be left waiting.
    kill(pid, SIGSTOP);
    // The kill has to come from another process, since this one is blocked inside Press. The 300
    // ms delay gives the call time to be sent first.
    pid_t killer = fork();
    if (killer == 0) {
      usleep(300000);
      kill(pid, SIGKILL);
      // Leaves without running the exit handlers and static destructors that the child inherited
      // from the test process.
      _exit(0);
    }
    EXPECT_EQ(Press(pdisp, "2"), RPC_E_DISCONNECTED);
    WaitExit(killer);
    WaitExit(pid);
    Forget(pid);
    // The bus may notice the lost connection a little after the process has ended. Without this
    // wait, the lookup below could still find the old owner, and the next round's WaitForOwner
    // could take it for the new server.
    ASSERT_TRUE(m_watcher.WaitForNoOwner(kName));
    EXPECT_EQ(Press(pdisp, "3"), RPC_E_DISCONNECTED);
    pdisp->Release();
    IUnknown* punk = nullptr;
    EXPECT_EQ(GetActiveObject(CLSID_CCalc, nullptr, &punk), MK_E_UNAVAILABLE);
  }
}

// Counts the connections in the name's queue, the present owner included, so one owner and one
// waiting server give 2. A failed call gives 0.
unsigned QueuedOwners(BusWatcher& w) {
  sd_bus_error err = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  unsigned n = 0;
  if (sd_bus_call_method(w.Bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "ListQueuedOwners", &err, &reply, "s", kName.c_str()) >= 0) {
    char** owners = nullptr;
    // The strings and the array that holds them are heap copies that belong to the caller, so both
    // are freed here.
    if (sd_bus_message_read_strv(reply, &owners) >= 0)
      for (char** p = owners; p && *p; ++p, ++n) free(*p);
    free(owners);
  }
  sd_bus_message_unref(reply);
  sd_bus_error_free(&err);
  return n;
}

TEST_F(ControllerTest, ASecondServerWaitsInLineAndTakesOverWhenTheFirstQuits) {
  pid_t first = StartServer();
  ASSERT_TRUE(m_watcher.WaitForOwner(kName));
  std::string firstOwner = m_watcher.Owner(kName);
  pid_t second = StartServer();
  // WaitForOwner would return at once here, as the first server already owns the name. The queue
  // is polled instead, for up to 2000 steps of 10 ms, about 20 seconds.
  for (int i = 0; i < 2000 && QueuedOwners(m_watcher) < 2; ++i) usleep(10000);
  ASSERT_EQ(QueuedOwners(m_watcher), 2u);
  EXPECT_EQ(m_watcher.Owner(kName), firstOwner) << "the first keeps the name";

  IDispatch* pFirst = Create();
  // Leaves 5 in the first calculator, so that the 0 read later can only come from a different one.
  ASSERT_EQ(SetValue(pFirst, 5), NOERROR);
  VARIANT result;
  EXPECT_EQ(Call(pFirst, "QUIT", DISPATCH_METHOD, nullptr, &result), NOERROR);
  EXPECT_EQ(WaitExit(first), 0);
  Forget(first);

  ASSERT_TRUE(m_watcher.WaitForOwner(kName));
  EXPECT_NE(m_watcher.Owner(kName), firstOwner);
  IDispatch* pSecond = Create();
  ASSERT_NE(pSecond, nullptr);
  // The old proxy is still held at this point, so its address cannot have been reused and
  // different pointers do mean different proxies.
  EXPECT_NE(pSecond, pFirst);
  EXPECT_EQ(Value(pSecond), 0) << "the second server's own calculator";
  EXPECT_EQ(Press(pFirst, "1"), RPC_E_DISCONNECTED) << "the old proxy does not drift to the new server";
  EXPECT_EQ(Call(pSecond, "QUIT", DISPATCH_METHOD, nullptr, &result), NOERROR);
  EXPECT_EQ(WaitExit(second), 0);
  Forget(second);
  pFirst->Release();
  pSecond->Release();
}

// ---- references per controller, on a server whose factory makes a new
// object for every creation ----

const CLSID kClsidTest = {0x0C0FFEE0, 0x1234, 0x4321, {0x80, 0x00, 1, 2, 3, 4, 5, 6}};

class CObject final : public ole::Unknown<CObject, IUnknown, IID_IUnknown> {};

class CFactory final : public ole::Unknown<CFactory, IClassFactory, IID_IClassFactory> {
 public:
  // QueryInterface takes the caller's reference and Release then gives up the one from creation.
  // On success the caller's is the only one left; if the interface is refused, none is, and the
  // object goes.
  HRESULT CreateInstance(IUnknown*, REFIID riid, void** ppv) override {
    CObject* p = new CObject;
    HRESULT hr = p->QueryInterface(riid, ppv);
    p->Release();
    return hr;
  }
  HRESULT LockServer(int) override { return NOERROR; }
  void LastRelease() {}  // a static of the server
};

// The forked server: registers the factory and runs a message loop until killed.
[[noreturn]] void ServeNewObjects() {
  // The fork copied the test process's window state into this child, so it is reset before the
  // server sets up its own.
  WinResetForTests();
  static CFactory factory;
  DWORD cookie = 0;
  if (OleInitialize(nullptr) != NOERROR ||
      CoRegisterClassObject(kClsidTest, &factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie) != NOERROR)
    _exit(3);
  MSG msg;
  while (GetMessage(&msg, nullptr, 0, 0)) DispatchMessage(&msg);
  // As on the failure path above, _exit keeps the child from returning into the test runner it was
  // forked from.
  _exit(0);
}

// Tests that talk to the forked server with plain bus calls instead of proxies, so that each
// AddRef and Release is sent exactly when a test says so. The watcher's connection acts as one
// controller; other processes and peer connections act as the others.
class ReferenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_server = fork();
    if (m_server == 0) ServeNewObjects();
    // The child registers its factory on its own time; the name's appearance is the sign that it
    // can be called.
    ASSERT_TRUE(m_watcher.WaitForOwner(m_name));
  }
  void TearDown() override {
    kill(m_server, SIGKILL);
    WaitExit(m_server);
  }

  // Calls a method of the test server from the watcher's connection (a
  // controller of its own).
  int CallServer(const std::string& path, const char* iface, const char* member, std::string* out,
                 const char* arg = nullptr) {
    sd_bus_message *m = nullptr, *reply = nullptr;
    sd_bus_error err = SD_BUS_ERROR_NULL;
    sd_bus_message_new_method_call(m_watcher.Bus(), &m, m_name.c_str(), path.c_str(), iface, member);
    if (arg != nullptr) sd_bus_message_append(m, "s", arg);
    int r = sd_bus_call(m_watcher.Bus(), m, 0, &err, &reply);
    // The result comes back as text whatever its kind: an object path as it stands, a count in
    // decimal, and for a failed call the error's name. Replies of other types leave it empty.
    if (out != nullptr) {
      out->clear();
      if (r < 0) {
        *out = err.name;
      } else {
        char type = 0;
        sd_bus_message_peek_type(reply, &type, nullptr);
        if (type == 'o') {
          const char* s = nullptr;
          sd_bus_message_read(reply, "o", &s);
          *out = s;
        } else if (type == 'u') {
          uint32_t u = 0;
          sd_bus_message_read(reply, "u", &u);
          *out = std::to_string(u);
        }
      }
    }
    sd_bus_message_unref(m);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&err);
    return r;
  }
  // Returns the new object's path. The watcher's connection holds the one reference that creation
  // gives, so a single Release from it brings its count to 0.
  std::string NewObject() {
    std::string path;
    EXPECT_GE(CallServer(bus::ClassPath(kClsidTest), bus::kIfaceClass, "CreateInstance", &path,
                         "{00000000-0000-0000-C000-000000000046}"), 0);
    return path;
  }
  bool Exported(const std::string& path) {
    sd_bus_message* reply = nullptr;
    sd_bus_error err = SD_BUS_ERROR_NULL;
    int r = sd_bus_call_method(m_watcher.Bus(), m_name.c_str(), path.c_str(), "org.freedesktop.DBus.Properties",
                               "GetAll", &err, &reply, "s", bus::kIfaceUnknown);
    // Only the unknown-object error counts as absence. Any other failure, such as a timeout, reads
    // as still exported, so a server that does not answer cannot pass for one that has dropped the
    // object.
    bool unknown = r < 0 && sd_bus_error_has_name(&err, SD_BUS_ERROR_UNKNOWN_OBJECT);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&err);
    return !unknown;
  }

  const std::string m_name = bus::ClassBusName(kClsidTest);
  BusWatcher m_watcher;
  pid_t m_server = 0;
};

TEST_F(ReferenceTest, AnObjectLivesWhileItsControllersHoldItAndNoLonger) {
  std::string a = NewObject(), b = NewObject();
  EXPECT_NE(a, b) << "two creations, two objects";
  EXPECT_TRUE(Exported(a));
  std::string out;
  // The count goes from 1 at creation to 2 here, then to 1 and 0 with the two releases. The object
  // must vanish at 0 and not before.
  EXPECT_GE(CallServer(a, bus::kIfaceUnknown, "AddRef", &out), 0);
  EXPECT_EQ(out, "2");
  EXPECT_GE(CallServer(a, bus::kIfaceUnknown, "Release", &out), 0);
  EXPECT_EQ(out, "1");
  EXPECT_GE(CallServer(a, bus::kIfaceUnknown, "Release", &out), 0);
  EXPECT_EQ(out, "0");
  EXPECT_FALSE(Exported(a)) << "released: the object is gone";
  // Used again after its release: the bus has nothing there.
  EXPECT_LT(CallServer(a, bus::kIfaceUnknown, "Release", &out), 0);
  EXPECT_EQ(out, SD_BUS_ERROR_UNKNOWN_OBJECT);
  EXPECT_TRUE(Exported(b)) << "the other object is untouched";
}

TEST_F(ReferenceTest, AControllerReleasesOnlyWhatItHolds) {
  std::string path = NewObject();
  // Another connection that holds nothing on it cannot release it.
  std::string out;
  // busctl connects for itself, so the server sees a controller without references and must refuse
  // it, although the watcher holds one.
  int rc = RunCommand({"busctl", "--user", "call", m_name, path, bus::kIfaceUnknown, "Release"}, &out);
  EXPECT_NE(rc, 0);
  EXPECT_TRUE(Exported(path));
  EXPECT_GE(CallServer(path, bus::kIfaceUnknown, "Release", &out), 0);
  EXPECT_EQ(out, "0");
  EXPECT_FALSE(Exported(path));
}

TEST_F(ReferenceTest, AControllerThatDiesLeavesNoReferenceBehind) {
  // A python3-dbus controller takes an object, then is killed mid-session.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t controller = fork();
  if (controller == 0) {
    // Makes the pipe the script's standard output; the path it prints is how the test learns which
    // object to look at.
    dup2(fds[1], 1);
    close(fds[0]);
    std::string script =
        "import dbus, sys, time\n"
        "b = dbus.SessionBus()\n"
        "c = b.get_object('" + m_name + "', '" + bus::ClassPath(kClsidTest) + "')\n"
        "p = c.CreateInstance('{00000000-0000-0000-C000-000000000046}', dbus_interface='" + bus::kIfaceClass + "')\n"
        "b.get_object('" + m_name + "', p).AddRef(dbus_interface='" + bus::kIfaceUnknown + "')\n"
        "print(p, flush=True)\n"
        "time.sleep(600)\n";
    execl("/usr/bin/python3", "python3", "-c", script.c_str(), static_cast<char*>(nullptr));
    // Reached only if python3 could not be started. The pipe then closes without data, and the
    // check for an empty path ends the test.
    _exit(127);
  }
  close(fds[1]);
  char buf[256] = {};
  ssize_t n = 0;
  // Stops at the newline because the script sleeps with its output open, so end of file would be
  // long in coming. At most 255 of the 256 zeroed bytes are filled, which keeps the text
  // terminated for strchr.
  for (ssize_t r; n < 255 && (r = read(fds[0], buf + n, 255 - n)) > 0;) {
    n += r;
    if (std::memchr(buf, '\n', n)) break;
  }
  close(fds[0]);
  std::string path(buf, std::strchr(buf, '\n') ? std::strchr(buf, '\n') - buf : n);
  ASSERT_FALSE(path.empty());
  // While the controller lives, its references keep the object, whatever
  // others do.
  std::string out;
  // The counts returned are the caller's own: the watcher goes from 0 to 1 and back to 0, while
  // the script's two references, from creation and AddRef, keep the object exported.
  ASSERT_GE(CallServer(path, bus::kIfaceUnknown, "AddRef", &out), 0);
  ASSERT_GE(CallServer(path, bus::kIfaceUnknown, "Release", &out), 0);
  EXPECT_EQ(out, "0");
  EXPECT_TRUE(Exported(path));
  EXPECT_LT(CallServer(path, bus::kIfaceUnknown, "Release", &out), 0) << "we hold nothing more";

  kill(controller, SIGKILL);
  WaitExit(controller);
  // Its connection is gone, and so are its two references and the object.
  bool gone = false;
  // The server learns of the lost connection some time after the process dies, so the object is
  // polled for, up to about 20 seconds.
  for (int i = 0; i < 2000 && !gone; ++i) {
    gone = !Exported(path);
    if (!gone) usleep(10000);
  }
  EXPECT_TRUE(gone);
}

// The test server's peer socket, as the class node says.
std::string PeerAddressOf(BusWatcher& w, const std::string& name, const CLSID& clsid) {
  sd_bus_error err = SD_BUS_ERROR_NULL;
  char* address = nullptr;
  int r = sd_bus_get_property_string(w.Bus(), name.c_str(), bus::ClassPath(clsid).c_str(), bus::kIfaceClass,
                                     "PeerAddress", &err, &address);
  // A failed call or a missing address both give "", which the caller's check for the "unix:path="
  // prefix then rejects.
  std::string out = r >= 0 && address != nullptr ? address : "";
  free(address);
  sd_bus_error_free(&err);
  return out;
}

// How many objects the server has exported under /org/tessarin/ole/object
// (-1 when it cannot tell).
int ExportedObjects(BusWatcher& w, const std::string& name) {
  sd_bus_message* reply = nullptr;
  sd_bus_error err = SD_BUS_ERROR_NULL;
  int n = -1;
  if (sd_bus_call_method(w.Bus(), name.c_str(), "/org/tessarin/ole/object", "org.freedesktop.DBus.Introspectable",
                         "Introspect", &err, &reply, "") >= 0) {
    const char* xml = nullptr;
    if (sd_bus_message_read(reply, "s", &xml) >= 0) {
      n = 0;
      // Child objects appear in the introspection XML as nodes with a name, so an enclosing node
      // without one is not counted. Stepping p forward by one keeps strstr from finding the same
      // match again.
      for (const char* p = xml; (p = std::strstr(p, "<node name=")) != nullptr; ++p) ++n;
    }
  } else if (sd_bus_error_has_name(&err, SD_BUS_ERROR_UNKNOWN_OBJECT)) {
    n = 0;  // nothing at or below the path
  }
  sd_bus_message_unref(reply);
  sd_bus_error_free(&err);
  return n;
}

TEST_F(ReferenceTest, WhatAPeerConnectionHoldsGoesWhenItCloses) {
  std::string address = PeerAddressOf(m_watcher, m_name, kClsidTest);
  ASSERT_EQ(address.rfind("unix:path=", 0), 0u) << address;
  const std::string classPath = bus::ClassPath(kClsidTest);
  std::vector<std::string> sample;
  // 1,000 controllers that connect straight to the server, take one or two
  // references, and go without giving any back.
  for (int i = 0; i < 1000; ++i) {
    sd_bus* peer = nullptr;
    // A bare connection to the server's socket: it does not register with a bus daemon, so there
    // are no bus names on it and the calls below pass a null destination.
    ASSERT_GE(sd_bus_new(&peer), 0);
    ASSERT_GE(sd_bus_set_address(peer, address.c_str()), 0);
    ASSERT_GE(sd_bus_start(peer), 0);
    sd_bus_message* reply = nullptr;
    sd_bus_error err = SD_BUS_ERROR_NULL;
    int r = sd_bus_call_method(peer, nullptr, classPath.c_str(), bus::kIfaceClass, "CreateInstance", &err, &reply,
                               "s", "{00000000-0000-0000-C000-000000000046}");
    ASSERT_GE(r, 0) << err.message;
    const char* path = nullptr;
    ASSERT_GE(sd_bus_message_read(reply, "o", &path), 0);
    // The path read from the reply points into that message, so it is copied before the message is
    // released.
    std::string objPath = path;
    sd_bus_message_unref(reply);
    // Cleared so that the unref further down does nothing in the even rounds, which make no second
    // call.
    reply = nullptr;
    // Odd rounds take a second reference: 500 connections leave one behind and 500 leave two,
    // 1,500 in all for the server to drop.
    if (i % 2 == 1) {
      ASSERT_GE(sd_bus_call_method(peer, nullptr, objPath.c_str(), bus::kIfaceUnknown, "AddRef", &err, &reply, ""), 0);
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&err);
    if (i == 0) {
      // Made over the peer connection, answered on the bus too, and kept
      // while the connection is open.
      usleep(100000);
      EXPECT_TRUE(Exported(objPath));
    }
    // Keeps the paths of rounds 0, 100 and so on up to 900, ten in all, to be checked one by one
    // at the end.
    if (i % 100 == 0) sample.push_back(objPath);
    // Closes the connection without a Release, which is the case under test: the server has to
    // give up what this controller held.
    sd_bus_flush_close_unref(peer);
  }
  bool gone = false;
  for (int k = 0; k < 2000 && !gone; ++k) {
    // The comparison is with exactly 0, because -1 means that the server could not tell and must
    // not pass for an empty list.
    gone = ExportedObjects(m_watcher, m_name) == 0;
    if (!gone) usleep(10000);
  }
  EXPECT_TRUE(gone) << ExportedObjects(m_watcher, m_name) << " objects still held";
  // Asks for the sampled objects directly, as a second check that does not depend on the
  // introspection listing.
  for (const std::string& p : sample) EXPECT_FALSE(Exported(p)) << p;
  // The server still serves.
  EXPECT_FALSE(NewObject().empty());
}

}  // namespace
