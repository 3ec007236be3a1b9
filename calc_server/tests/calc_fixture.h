// A calculator with its window: the "Tessarin" dialog built headless, so the
// texts the engine shows are those of the real display control.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tessarin.h"
#include "win_testing.h"

class CalcTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The display field's text.
  std::string Shown() const;
  // How many messages SendMessage has carried since the window system was reset.
  unsigned SentCount() const;
  // Whether a quit message is pending; takes it (and nothing else) from the queue.
  bool QuitPosted();

  CCalc* m_pcalc = nullptr;
  CCalc::CArith* m_parith = nullptr;
  HWND m_hwnd = nullptr;
};

// Makes the nth next nothrow allocation of the test binary fail (1 = the next).
void FailNothrowNew(int nth);
