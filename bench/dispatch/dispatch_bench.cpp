// Cost of one automation call in process: IDispatch::Invoke through the
// standard dispatch object down to the engine's slot (libffi call included).
// The direct virtual calls are there to show what the dispatch layer adds.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "tessarin.h"
#include "win_testing.h"

CCalc* g_pcalc = nullptr;

namespace {

constexpr DISPID kDispidValue = 0;
constexpr DISPID kDispidButton = 7;

LRESULT TrivialWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

// A fresh window system with the calculator dialog built headless.
HWND MakeWindow() {
  WinResetForTests();
  WNDCLASS wc{};
  wc.lpfnWndProc = TrivialWndProc;
  wc.cbWndExtra = DLGWINDOWEXTRA;
  wc.lpszClassName = "Tessarin";
  if (RegisterClass(&wc) == 0) return nullptr;
  return CreateDialog(nullptr, "Tessarin", nullptr, nullptr);
}

struct Calc {
  Calc() {
    g_pcalc = pcalc = CCalc::Create();
    if (pcalc == nullptr) std::abort();
    pcalc->m_hwnd = MakeWindow();
    if (pcalc->m_hwnd == nullptr) std::abort();
    void* pv = nullptr;
    if (pcalc->QueryInterface(IID_IDispatch, &pv) != NOERROR) std::abort();
    pdisp = static_cast<IDispatch*>(pv);
  }
  // The program's own reference stays, as in a run; the process ends with it.
  CCalc* pcalc;
  IDispatch* pdisp;
};

Calc& TheCalc() {
  static Calc calc;
  return calc;
}

void BM_InvokeButton(benchmark::State& state) {
  Calc& calc = TheCalc();
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_BSTR;
  arg.bstrVal = SysAllocString("7");
  DISPPARAMS dp = {&arg, nullptr, 1, 0};
  VARIANT varResult;
  for (auto _ : state) {
    HRESULT hr = calc.pdisp->Invoke(kDispidButton, IID_NULL, LOCALE_SYSTEM_DEFAULT, DISPATCH_METHOD, &dp,
                                    &varResult, nullptr, nullptr);
    benchmark::DoNotOptimize(hr);
    benchmark::DoNotOptimize(varResult);
  }
  VariantClear(&arg);
}

void BM_InvokeValueGet(benchmark::State& state) {
  Calc& calc = TheCalc();
  DISPPARAMS dp = {nullptr, nullptr, 0, 0};
  VARIANT varResult;
  for (auto _ : state) {
    HRESULT hr = calc.pdisp->Invoke(kDispidValue, IID_NULL, LOCALE_SYSTEM_DEFAULT, DISPATCH_PROPERTYGET, &dp,
                                    &varResult, nullptr, nullptr);
    benchmark::DoNotOptimize(hr);
    benchmark::DoNotOptimize(varResult);
  }
}

void BM_InvokeValuePut(benchmark::State& state) {
  Calc& calc = TheCalc();
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_I4;
  DISPID dispidNamed = DISPID_PROPERTYPUT;
  DISPPARAMS dp = {&arg, &dispidNamed, 1, 1};
  int32_t l = 0;
  for (auto _ : state) {
    arg.lVal = ++l;
    HRESULT hr = calc.pdisp->Invoke(kDispidValue, IID_NULL, LOCALE_SYSTEM_DEFAULT, DISPATCH_PROPERTYPUT, &dp,
                                    nullptr, nullptr, nullptr);
    benchmark::DoNotOptimize(hr);
  }
}

// A put whose value arrives as text, as many controllers send numbers.
void BM_InvokeValuePutFromText(benchmark::State& state) {
  Calc& calc = TheCalc();
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_BSTR;
  arg.bstrVal = SysAllocString("42");
  DISPID dispidNamed = DISPID_PROPERTYPUT;
  DISPPARAMS dp = {&arg, &dispidNamed, 1, 1};
  for (auto _ : state) {
    HRESULT hr = calc.pdisp->Invoke(kDispidValue, IID_NULL, LOCALE_SYSTEM_DEFAULT, DISPATCH_PROPERTYPUT, &dp,
                                    nullptr, nullptr, nullptr);
    benchmark::DoNotOptimize(hr);
  }
  VariantClear(&arg);
}

// The same engine operations called directly, without the dispatch layer.
void BM_DirectButton(benchmark::State& state) {
  Calc& calc = TheCalc();
  BSTR bstr = SysAllocString("7");
  for (auto _ : state) benchmark::DoNotOptimize(calc.pcalc->m_arith.Button(bstr));
  SysFreeString(bstr);
}

void BM_DirectValueGet(benchmark::State& state) {
  CCalc::CArith* parith = &TheCalc().pcalc->m_arith;
  for (auto _ : state) {
    benchmark::DoNotOptimize(parith);
    benchmark::DoNotOptimize(parith->get_Accum());
  }
}

}  // namespace

BENCHMARK(BM_InvokeButton);
BENCHMARK(BM_InvokeValueGet);
BENCHMARK(BM_InvokeValuePut);
BENCHMARK(BM_InvokeValuePutFromText);
BENCHMARK(BM_DirectButton);
BENCHMARK(BM_DirectValueGet);

BENCHMARK_MAIN();
