// The application shell run in process on a private session bus: InitOle's
// failure paths with each step made to fail in turn, WinMain's start-up
// failures, and a whole run of the message loop ended by closing the window.
// What the shell did on the bus is read by a second connection, in the order
// the bus announced it.
#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <string>

#include "bus_fixture.h"
#include "bus_internal.h"
#include "faults.h"
#include "main.h"
#include "startup.h"
#include "tessarin.h"
#include "win_testing.h"
#include "win_wait.h"

namespace {

// Armed, the first nothrow allocation made once the calculator exists fails:
// in InitOle that is the class factory's.
bool g_failFactoryAllocation = false;

}  // namespace

// Replaces the nothrow allocation; it forwards to the ordinary operator new,
// so the allocator (also the sanitizer's) and the matching delete stay the same.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  if (g_failFactoryAllocation && g_pcalc != nullptr) {
    g_failFactoryAllocation = false;
    return nullptr;
  }
  try {
    return ::operator new(n);
  } catch (...) {
    return nullptr;
  }
}

namespace {

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WinResetForTests();
    FaultDisarmAll();
    StartupResetForTests();
    g_pcalc = nullptr;
    g_dwCCalcCF = 0;
    g_dwRegisterCCalc = 0;
    m_watcher = std::make_unique<BusWatcher>();
  }
  void TearDown() override {
    FaultDisarmAll();
    // The program ends with its calculator; a test gives it back.
    if (g_pcalc != nullptr) g_pcalc->Release();
    g_pcalc = nullptr;
    WinResetForTests();
  }

  // Index of the first change starting with `prefix`, or -1.
  int IndexOf(const std::string& prefix) {
    const auto& ch = m_watcher->Changes();
    for (size_t i = 0; i < ch.size(); ++i)
      if (ch[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
    return -1;
  }

  const std::string m_name = bus::ClassBusName(CLSID_CCalc);
  std::unique_ptr<BusWatcher> m_watcher;
};

struct InitOleRow {
  const char* what;
  FaultPoint fault;  // Count: the class factory's allocation
  HRESULT hr;
  bool calcMade;    // g_pcalc left set
  bool nameTaken;   // the class's bus name was owned before the failure
  const char* verdict;  // what the platform's start-up record kept (null: a failure of the program's own,
                        // or one the bus layer has told the user of)
};

TEST_F(ShellTest, InitOleUndoesWhatItDidWhenAStepFails) {
  const InitOleRow rows[] = {
      {"OleInitialize", FaultPoint::OleInitialize, E_FAIL, false, false, nullptr},
      {"CCalc::Create", FaultPoint::CreateDispTypeInfo, E_OUTOFMEMORY, false, false,
       "cannot create the type information"},
      {"CCalcCF::Create", FaultPoint::Count, E_OUTOFMEMORY, true, false, nullptr},
      {"CoRegisterClassObject", FaultPoint::CoRegisterClassObject, E_FAIL, true, false,
       "cannot register the class factory"},
      {"RegisterActiveObject", FaultPoint::RegisterActiveObject, E_FAIL, true, true,
       "cannot register the running object"},
  };
  for (const InitOleRow& row : rows) {
    SCOPED_TRACE(row.what);
    TearDown();
    SetUp();
    if (row.fault == FaultPoint::Count)
      g_failFactoryAllocation = true;
    else
      FaultArm(row.fault);
    EXPECT_EQ(InitOle(), row.hr);
    EXPECT_STREQ(StartupFailure(), row.verdict);
    EXPECT_FALSE(g_failFactoryAllocation) << "the failure was met";
    EXPECT_EQ(g_pcalc != nullptr, row.calcMade);
    EXPECT_EQ(bus::Connection(), nullptr) << "OLE is shut down again";
    EXPECT_EQ(g_dwRegisterCCalc, 0u);
    // The factory's cookie stays as the registration left it: only a
    // failure after it leaves it set.
    EXPECT_EQ(g_dwCCalcCF != 0, row.nameTaken);
    EXPECT_EQ(m_watcher->Owner(m_name), "");
    if (row.nameTaken) {
      // The class registration is withdrawn before OLE shuts down: the bus
      // saw the name go before the connection.
      ASSERT_TRUE(m_watcher->WaitForRelease(m_name));
      int acquired = IndexOf(m_name + ":->");
      ASSERT_GE(acquired, 0);
      const std::string& change = m_watcher->Changes()[acquired];
      std::string unique = change.substr(change.find("->") + 2);
      ASSERT_TRUE(m_watcher->WaitForRelease(unique));
      EXPECT_LT(IndexOf(m_name + ":" + unique + "->"), IndexOf(unique + ":" + unique + "->"));
    } else {
      EXPECT_EQ(IndexOf(m_name + ":"), -1) << "the name was never taken";
    }
  }
}

TEST_F(ShellTest, InitOleRegistersAndUninitOleWithdrawsEverything) {
  ASSERT_EQ(InitOle(), NOERROR);
  EXPECT_NE(g_dwCCalcCF, 0u);
  EXPECT_NE(g_dwRegisterCCalc, 0u);
  EXPECT_NE(g_dwCCalcCF, g_dwRegisterCCalc);
  EXPECT_TRUE(m_watcher->WaitForOwner(m_name));
  EXPECT_TRUE(bus::ClassNameOwned(CLSID_CCalc)) << "the first server owns the name at once";
  UninitOle();
  EXPECT_FALSE(bus::ClassNameOwned(CLSID_CCalc));
  EXPECT_EQ(bus::Connection(), nullptr);
  EXPECT_TRUE(m_watcher->WaitForNoOwner(m_name));
}

struct StartupRow {
  const char* what;
  FaultPoint fault;
  bool oleTouched;
  const char* verdict;  // what the platform kept as the first failure
};

// WinMain says 0 either way; the platform's own record tells the entry point
// that start-up failed, and why.
TEST_F(ShellTest, WinMainEndsWithZeroWhenStartUpFails) {
  const StartupRow rows[] = {
      {"RegisterClass", FaultPoint::RegisterClass, false, "cannot register the window class"},
      {"CreateDispTypeInfo", FaultPoint::CreateDispTypeInfo, false, "cannot create the type information"},
      {"CreateStdDispatch", FaultPoint::CreateStdDispatch, false, "cannot create the standard dispatch object"},
      {"CreateDialog", FaultPoint::CreateDialog, true, "cannot create the window"},
  };
  for (const StartupRow& row : rows) {
    SCOPED_TRACE(row.what);
    TearDown();
    SetUp();
    FaultArm(row.fault);
    EXPECT_EQ(WinMain(reinterpret_cast<HINSTANCE>(1), nullptr, "", SW_SHOWNORMAL), 0);
    EXPECT_FALSE(StartupReachedLoop());
    EXPECT_STREQ(StartupFailure(), row.verdict);
    EXPECT_EQ(g_pcalc != nullptr, row.oleTouched);
    EXPECT_EQ(bus::Connection(), nullptr);
    if (row.oleTouched) {
      EXPECT_EQ(g_pcalc->m_hwnd, nullptr);
      EXPECT_TRUE(m_watcher->WaitForRelease(m_name)) << "UninitOle ran";
    } else {
      EXPECT_EQ(IndexOf(m_name + ":"), -1);
    }
  }
}

// Presses keys in the running loop, one per wait, reading the display after
// each; then closes the window.
struct KeyScript {
  struct Step {
    int id;
    const char* shown;  // the display after this command
  };
  static constexpr Step kSteps[] = {
      {IDC_DIGIT0 + 7, "7"}, {IDC_OPADD, "7"}, {IDC_DIGIT0 + 8, "8"},
      {IDC_READOUT, "8"},    // a command from the display field is not a key
      {999, "8"},            // nor is any other identifier
      {IDC_EQUALS, "15"},
  };
  size_t next = 0;
  std::vector<std::string> shown;
  std::string first;
  bool closed = false;

  static void Prepare(void*, int* fd, short* events, uint64_t* deadline) {
    *fd = -1;
    *events = 0;
    *deadline = 0;
  }
  static void Dispatch(void* ctx) {
    KeyScript* s = static_cast<KeyScript*>(ctx);
    if (s->closed || g_pcalc == nullptr || g_pcalc->m_hwnd == nullptr) return;
    HWND hwnd = g_pcalc->m_hwnd;
    char text[32];
    GetDlgItemText(hwnd, IDC_READOUT, text, sizeof text);
    if (s->next == 0 && s->first.empty()) s->first = text;
    if (s->next > 0 && s->shown.size() < s->next) s->shown.push_back(text);
    if (s->next < std::size(kSteps)) {
      PostMessage(hwnd, WM_COMMAND, static_cast<WPARAM>(kSteps[s->next++].id), 0);
    } else {
      s->closed = true;
      PostMessage(hwnd, WM_CLOSE, 0, 0);
    }
  }
};

TEST_F(ShellTest, KeysReachTheEngineAndClosingTheWindowEndsTheProgram) {
  KeyScript script;
  WinAddWaitSource(WaitSource{&script, KeyScript::Prepare, KeyScript::Dispatch});
  EXPECT_EQ(WinMain(reinterpret_cast<HINSTANCE>(1), nullptr, "any command line", SW_SHOWNORMAL), 0);
  EXPECT_TRUE(StartupReachedLoop());
  EXPECT_EQ(StartupFailure(), nullptr);
  EXPECT_EQ(script.first, "0");
  ASSERT_EQ(script.shown.size(), std::size(KeyScript::kSteps));
  for (size_t i = 0; i < script.shown.size(); ++i) EXPECT_EQ(script.shown[i], KeyScript::kSteps[i].shown) << i;
  EXPECT_TRUE(script.closed);
  EXPECT_EQ(bus::Connection(), nullptr) << "UninitOle ran after the loop";
  EXPECT_TRUE(m_watcher->WaitForRelease(m_name));
}

TEST_F(ShellTest, ALaterInstanceUsesTheClassTheFirstRegistered) {
  ASSERT_TRUE(InitApplication(reinterpret_cast<HINSTANCE>(1)));
  FaultArm(FaultPoint::RegisterClass);  // would fail, were it called again
  KeyScript script;
  WinAddWaitSource(WaitSource{&script, KeyScript::Prepare, KeyScript::Dispatch});
  EXPECT_EQ(WinMain(reinterpret_cast<HINSTANCE>(2), reinterpret_cast<HINSTANCE>(1), "", SW_SHOWNORMAL), 0);
  EXPECT_TRUE(script.closed) << "the window was made and the loop ran";
  EXPECT_TRUE(FaultFires(FaultPoint::RegisterClass)) << "RegisterClass was not called";
}

}  // namespace
