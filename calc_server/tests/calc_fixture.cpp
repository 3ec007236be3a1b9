#include "calc_fixture.h"

#include <cstdlib>
#include <new>

// The program's one calculator; the class factory hands it out.
CCalc* g_pcalc = nullptr;

namespace {

int g_nothrowCountdown = 0;

LRESULT TrivialWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

}  // namespace

void FailNothrowNew(int nth) { g_nothrowCountdown = nth; }

// Replaces the library's nothrow allocation so that tests can make one fail.
// It forwards to the ordinary operator new, so the allocator (also the
// sanitizer's) and the matching delete stay the same.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  if (g_nothrowCountdown > 0 && --g_nothrowCountdown == 0) return nullptr;
  try {
    return ::operator new(n);
  } catch (...) {
    return nullptr;
  }
}

void CalcTest::SetUp() {
  WinResetForTests();
  WinRecordSentMessages(true);  // SentCount reads the record
  WNDCLASS wc{};
  wc.lpfnWndProc = TrivialWndProc;
  wc.cbWndExtra = DLGWINDOWEXTRA;
  wc.lpszClassName = "Tessarin";
  ASSERT_NE(RegisterClass(&wc), 0);
  m_hwnd = CreateDialog(nullptr, "Tessarin", nullptr, nullptr);
  ASSERT_NE(m_hwnd, nullptr);
  m_pcalc = CCalc::Create();
  ASSERT_NE(m_pcalc, nullptr);
  m_pcalc->m_hwnd = m_hwnd;
  m_parith = &m_pcalc->m_arith;
  g_pcalc = m_pcalc;
}

void CalcTest::TearDown() {
  g_pcalc = nullptr;
  if (m_pcalc != nullptr) m_pcalc->Release();
  WinResetForTests();
}

std::string CalcTest::Shown() const {
  char sz[64];
  GetDlgItemText(m_hwnd, IDC_READOUT, sz, sizeof sz);
  return sz;
}

unsigned CalcTest::SentCount() const {
  unsigned count = 0;
  WinSentMessages(&count);
  return count;
}

bool CalcTest::QuitPosted() {
  // A marker behind whatever is queued keeps GetMessage from waiting: the
  // quit message comes ahead of it when there is one.
  constexpr UINT kMarker = WM_USER + 0x77;
  PostMessage(nullptr, kMarker, 0, 0);
  MSG msg;
  while (GetMessage(&msg, nullptr, 0, 0))
    if (msg.message == kMarker) return false;
  // The quit message came first; take the marker too, so the next check starts clean.
  while (GetMessage(&msg, nullptr, 0, 0) && msg.message != kMarker) {
  }
  return true;
}
