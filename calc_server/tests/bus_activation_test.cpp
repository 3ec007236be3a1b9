// Creation requests start the calculator through the bus, from its service
// file, as a registered local server is started on demand; looking up the
// running object never starts one. The bus of this test has one services
// directory, which holds the service file of the built tessarin.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "bus_fixture.h"
#include "bus_internal.h"
#include "dispatch_calls.h"
#include "tessarin.h"

namespace {

const std::string kName = bus::ClassBusName(CLSID_CCalc);

int32_t Value(IDispatch* pdisp) {
  VARIANT result;
  if (FAILED(Call(pdisp, "VALUE", DISPATCH_PROPERTYGET, nullptr, &result)) || result.vt != VT_I4) return INT32_MIN;
  return result.lVal;
}

class ActivationTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(OleInitialize(nullptr), NOERROR); }
  void TearDown() override {
    // A calculator the bus started ends with QUIT, whatever a test left.
    if (!m_watcher.Owner(kName).empty()) {
      IUnknown* punk = nullptr;
      if (SUCCEEDED(GetActiveObject(CLSID_CCalc, nullptr, &punk))) {
        VARIANT result;
        Call(static_cast<IDispatch*>(punk), "QUIT", DISPATCH_METHOD, nullptr, &result);
        punk->Release();
      }
      EXPECT_TRUE(m_watcher.WaitForNoOwner(kName));
    }
    OleUninitialize();
  }
  IDispatch* Create(HRESULT* phr = nullptr) {
    void* pv = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_CCalc, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, &pv);
    if (phr != nullptr) *phr = hr;
    return static_cast<IDispatch*>(pv);
  }
  BusWatcher m_watcher;
};

TEST_F(ActivationTest, LookupWithNothingRunningFailsAndStartsNothing) {
  ASSERT_EQ(m_watcher.Owner(kName), "");
  IUnknown* punk = nullptr;
  EXPECT_EQ(GetActiveObject(CLSID_CCalc, nullptr, &punk), MK_E_UNAVAILABLE);
  EXPECT_EQ(punk, nullptr);
  EXPECT_EQ(m_watcher.Owner(kName), "");
}

TEST_F(ActivationTest, CreationStartsTheCalculatorAndLookupThenFindsIt) {
  HRESULT hr = E_FAIL;
  IDispatch* pdisp = Create(&hr);
  ASSERT_EQ(hr, NOERROR);
  ASSERT_NE(pdisp, nullptr);
  EXPECT_NE(m_watcher.Owner(kName), "");
  for (const char* key : {"7", "+", "8", "="}) ASSERT_EQ(Press(pdisp, key), NOERROR);
  EXPECT_EQ(Value(pdisp), 15);
  IUnknown* punk = nullptr;
  ASSERT_EQ(GetActiveObject(CLSID_CCalc, nullptr, &punk), NOERROR);
  EXPECT_EQ(static_cast<IUnknown*>(pdisp), punk) << "the one calculator";
  punk->Release();
  pdisp->Release();
}

TEST_F(ActivationTest, AfterQuitTheNextCreationStartsAFreshOne) {
  IDispatch* pFirst = Create();
  ASSERT_NE(pFirst, nullptr);
  ASSERT_EQ(Press(pFirst, "9"), NOERROR);
  std::string firstOwner = m_watcher.Owner(kName);
  VARIANT result;
  EXPECT_EQ(Call(pFirst, "QUIT", DISPATCH_METHOD, nullptr, &result), NOERROR);
  ASSERT_TRUE(m_watcher.WaitForNoOwner(kName));
  EXPECT_EQ(Press(pFirst, "1"), RPC_E_DISCONNECTED);
  pFirst->Release();

  IDispatch* pSecond = Create();
  ASSERT_NE(pSecond, nullptr);
  EXPECT_NE(m_watcher.Owner(kName), firstOwner);
  EXPECT_EQ(Value(pSecond), 0);
  pSecond->Release();
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  // What the bus starts runs headless, whatever display the machine has:
  // it gets the bus's environment, which is this one.
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  PrivateBus::Start(TESSARIN_TEST_SERVICES);
  int rc = RUN_ALL_TESTS();
  PrivateBus::Stop();
  return rc;
}
