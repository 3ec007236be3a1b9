// The engine as key sequences and what the display shows after each key.
#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "calc_fixture.h"

namespace {

using S = CCalc::CArith::states;

int IdcOfKey(char key) {
  for (const IdcOfCh* prow = rgIdcOfCh; prow->ch != 0xFF; ++prow)
    if (prow->ch == static_cast<uint8_t>(key)) return prow->idc;
  ADD_FAILURE() << "no key " << key;
  return -1;
}

struct Final {
  int32_t accum;
  int32_t opnd;
  int16_t op;
  S state;
};

struct Preset {
  int32_t accum;
  int32_t opnd;
  int16_t op;
};

using EngineKeys = CalcTest;

TEST_F(EngineKeys, SequencesTable) {
  struct Row {
    const char* keys;
    std::vector<std::string> shown;  // after each key
    Final final;
    std::optional<Preset> preset = std::nullopt;  // set through the properties first
    std::optional<int16_t> opAfterFirstKey = std::nullopt;  // "OP" written after the first key
  } rows[] = {
      {"12+3=", {"1", "12", "12", "3", "15"}, {15, 3, OPCODE_ADD, S::STATE_EVAL}},
      // the operand is the accumulator copied when the operator was pressed
      {"5+=", {"5", "5", "10"}, {10, 5, OPCODE_ADD, S::STATE_EVAL}},
      // "=" again repeats the operation with the same operand
      {"2+3==", {"2", "2", "3", "5", "8"}, {8, 3, OPCODE_ADD, S::STATE_EVAL}},
      {"=", {"0"}, {0, 0, OPCODE_NONE, S::STATE_LOPND}},
      // after a result: an operator is ignored, a digit starts anew, "=" then does nothing
      {"2+3=*4=", {"2", "2", "3", "5", "5", "4", "4"}, {4, 3, OPCODE_ADD, S::STATE_LOPND}},
      // a second operator is ignored; "+" stays pending
      {"9+8-", {"9", "9", "8", "8"}, {9, 8, OPCODE_ADD, S::STATE_ROPND}},
      {"-7=", {"0", "7", "-7"}, {-7, 7, OPCODE_SUB, S::STATE_EVAL}},
      {"6*7=", {"6", "6", "7", "42"}, {42, 7, OPCODE_MUL, S::STATE_EVAL}},
      {"7/0=", {"7", "7", "0", "0"}, {0, 0, OPCODE_DIV, S::STATE_EVAL}},
      {"7/2=", {"7", "7", "2", "3"}, {3, 2, OPCODE_DIV, S::STATE_EVAL}},
      {"8/2==", {"8", "8", "2", "4", "2"}, {2, 2, OPCODE_DIV, S::STATE_EVAL}},
      // keying wraps modulo 2^32
      {"2147483648",
       {"2", "21", "214", "2147", "21474", "214748", "2147483", "21474836", "214748364", "-2147483648"},
       {INT32_MIN, 0, OPCODE_NONE, S::STATE_LOPND}},
      {"0", {"-10"}, {-10, 0, OPCODE_NONE, S::STATE_LOPND}, Preset{INT32_MAX, 0, OPCODE_NONE}},
      {"65536*65536=", {"6", "65", "655", "6553", "65536", "65536", "6", "65", "655", "6553", "65536", "0"},
       {0, 65536, OPCODE_MUL, S::STATE_EVAL}},
      {"+1=", {"2147483647", "1", "-2147483648"}, {INT32_MIN, 1, OPCODE_ADD, S::STATE_EVAL},
       Preset{INT32_MAX, 0, OPCODE_NONE}},
      // the operand keyed after the operator wraps too
      {"+2147483649=", {"0", "2", "21", "214", "2147", "21474", "214748", "2147483", "21474836", "214748364",
                        "-2147483647", "-2147483647"},
       {-2147483647, -2147483647, OPCODE_ADD, S::STATE_EVAL}},
      {"3", {"-47"}, {-47, 0, OPCODE_NONE, S::STATE_LOPND}, Preset{-5, 0, OPCODE_NONE}},
      // "C" clears from any state
      {"12+3C", {"1", "12", "12", "3", "0"}, {0, 0, OPCODE_NONE, S::STATE_LOPND}},
      {"12+C", {"1", "12", "12", "0"}, {0, 0, OPCODE_NONE, S::STATE_LOPND}},
      {"4+4=c5", {"4", "4", "4", "8", "0", "5"}, {5, 0, OPCODE_NONE, S::STATE_LOPND}},
      // a pending operator code outside 1 ... 4 leaves "=" without effect
      {"+2=", {"6", "2", "2"}, {6, 2, 7, S::STATE_ROPND}, Preset{6, 0, OPCODE_NONE}, 7},
  };
  for (const Row& r : rows) {
    m_parith->Clear();
    if (r.preset) {
      m_parith->put_Accum(r.preset->accum);
      m_parith->put_Opnd(r.preset->opnd);
      m_parith->put_Op(r.preset->op);
    }
    std::vector<std::string> shown;
    for (const char* pkey = r.keys; *pkey; ++pkey) {
      EXPECT_EQ(m_parith->ButtonPush(IdcOfKey(*pkey)), TRUE);
      if (r.opAfterFirstKey && pkey == r.keys) m_parith->put_Op(*r.opAfterFirstKey);
      shown.push_back(Shown());
    }
    EXPECT_EQ(shown, r.shown) << r.keys;
    EXPECT_EQ(m_parith->get_Accum(), r.final.accum) << r.keys;
    EXPECT_EQ(m_parith->get_Opnd(), r.final.opnd) << r.keys;
    EXPECT_EQ(m_parith->get_Op(), r.final.op) << r.keys;
    EXPECT_EQ(m_parith->State(), r.final.state) << r.keys;
  }
}

TEST_F(EngineKeys, EveryPushHighlightsThenRefreshes) {
  struct Row {
    int button;
    const char* shown;
  } rows[] = {
      {IDC_DIGIT0 + 4, "4"},
      {IDC_OPMUL, "4"},
      {IDC_EQUALS, "16"},
      // identifiers that are no key change nothing, but the push still shows
      {IDC_READOUT, "16"},
      {999, "16"},
      {1014, "16"},
      {-1, "16"},
  };
  for (const Row& r : rows) {
    SetDlgItemText(m_hwnd, IDC_READOUT, "stale");
    unsigned before = SentCount();
    EXPECT_EQ(m_parith->ButtonPush(r.button), TRUE);
    EXPECT_EQ(Shown(), r.shown) << r.button;
    unsigned count = 0;
    const SentMessage* psent = WinSentMessages(&count);
    ASSERT_EQ(count, before + 2) << r.button;
    for (unsigned i = 0; i < 2; ++i) {
      const SentMessage& m = psent[before + i];
      EXPECT_EQ(m.hwnd, m_hwnd);
      EXPECT_EQ(m.message, 0x0403);
      EXPECT_EQ(m.wParam, i == 0 ? 1 : 0);
      EXPECT_EQ(m.lParam, 0);
    }
  }
  EXPECT_EQ(m_parith->State(), S::STATE_EVAL);
}

TEST_F(EngineKeys, EvalTable) {
  struct Row {
    Preset preset;
    BOOL result;
    int32_t accum;  // after Eval
  } rows[] = {
      {{6, 7, OPCODE_MUL}, TRUE, 42},
      {{-7, 2, OPCODE_DIV}, TRUE, -3},
      {{7, -2, OPCODE_DIV}, TRUE, -3},
      {{-7, -2, OPCODE_DIV}, TRUE, 3},
      {{INT32_MIN, -1, OPCODE_DIV}, TRUE, INT32_MIN},
      {{INT32_MIN, 0, OPCODE_DIV}, TRUE, 0},
      {{INT32_MAX, 1, OPCODE_ADD}, TRUE, INT32_MIN},
      {{INT32_MIN, 1, OPCODE_SUB}, TRUE, INT32_MAX},
      {{99999, 99999, OPCODE_MUL}, TRUE, 1409865409},  // low 32 bits of 9999800001
      {{INT32_MIN, -1, OPCODE_MUL}, TRUE, INT32_MIN},
      {{6, 7, OPCODE_NONE}, FALSE, 6},
      {{6, 7, 5}, FALSE, 6},
      {{6, 7, -1}, FALSE, 6},
      {{6, 7, INT16_MIN}, FALSE, 6},
  };
  for (const Row& r : rows) {
    m_parith->Clear();
    m_parith->ButtonPush(IDC_DIGIT0 + 1);  // shows "1"
    m_parith->put_Accum(r.preset.accum);
    m_parith->put_Opnd(r.preset.opnd);
    m_parith->put_Op(r.preset.op);
    // Setting properties changes no state and no display.
    EXPECT_EQ(m_parith->State(), S::STATE_LOPND);
    EXPECT_EQ(m_parith->Eval(), r.result) << r.preset.accum << " op " << r.preset.op;
    EXPECT_EQ(m_parith->get_Accum(), r.accum) << r.preset.accum << " op " << r.preset.op;
    EXPECT_EQ(m_parith->get_Opnd(), r.preset.opnd);
    EXPECT_EQ(m_parith->get_Op(), r.preset.op);
    EXPECT_EQ(m_parith->State(), r.result ? S::STATE_EVAL : S::STATE_LOPND);
    // Eval does not refresh the display; Display does.
    EXPECT_EQ(Shown(), "1");
    m_parith->Display();
    EXPECT_EQ(Shown(), std::to_string(r.accum));
  }
}

TEST_F(EngineKeys, ButtonTable) {
  struct Row {
    const char* text;  // null: an absent string
    unsigned cch;      // characters, NULs included
    BOOL result;
    const char* shown;  // after the call; "stale" where the display was not refreshed
  } rows[] = {
      {"7", 1, TRUE, "127"},
      {"+", 1, TRUE, "12"},
      {"=", 1, TRUE, "24"},
      {"c", 1, TRUE, "0"},
      {"C", 1, TRUE, "0"},
      {"12", 2, FALSE, "stale"},
      {"", 0, FALSE, "stale"},
      {nullptr, 0, FALSE, "stale"},
      {"x", 1, FALSE, "stale"},
      {"\xFF", 1, FALSE, "stale"},   // the end marker's character never matches
      {"\0", 1, FALSE, "stale"},
      {"7\0", 2, FALSE, "stale"},    // length counts, not the NUL
      {" ", 1, FALSE, "stale"},
  };
  for (const Row& r : rows) {
    m_parith->Clear();
    m_parith->ButtonPush(IDC_DIGIT0 + 1);
    m_parith->ButtonPush(IDC_DIGIT0 + 2);
    if (r.text != nullptr && r.text[0] == '=') m_parith->ButtonPush(IDC_OPADD);
    const int32_t accumBefore = m_parith->get_Accum();
    const S stateBefore = m_parith->State();
    const unsigned sentBefore = SentCount();
    SetDlgItemText(m_hwnd, IDC_READOUT, "stale");
    BSTR bstr = r.text != nullptr ? SysAllocStringLen(r.text, r.cch) : nullptr;
    EXPECT_EQ(m_parith->Button(bstr), r.result) << (r.text ? r.text : "(null)");
    SysFreeString(bstr);
    EXPECT_EQ(Shown(), r.shown) << (r.text ? r.text : "(null)");
    if (!r.result) {
      // Refused: no push at all, no highlight, nothing changed.
      EXPECT_EQ(SentCount(), sentBefore);
      EXPECT_EQ(m_parith->get_Accum(), accumBefore);
      EXPECT_EQ(m_parith->State(), stateBefore);
    } else {
      EXPECT_EQ(SentCount(), sentBefore + 2);
    }
  }
}

TEST_F(EngineKeys, PropertiesChangeNeitherStateNorDisplay) {
  m_parith->ButtonPush(IDC_DIGIT0 + 5);
  m_parith->ButtonPush(IDC_OPADD);
  const unsigned sentBefore = SentCount();
  m_parith->put_Accum(9);
  m_parith->put_Opnd(3);
  m_parith->put_Op(OPCODE_SUB);
  EXPECT_EQ(m_parith->State(), S::STATE_OP);
  EXPECT_EQ(Shown(), "5");
  m_parith->Clear();  // Clear changes the state but not the display
  EXPECT_EQ(m_parith->State(), S::STATE_LOPND);
  EXPECT_EQ(Shown(), "5");
  EXPECT_EQ(SentCount(), sentBefore);

  // In STATE_OP the display shows the accumulator, in STATE_ROPND the operand.
  m_parith->put_Accum(11);
  m_parith->ButtonPush(IDC_OPADD);
  EXPECT_EQ(Shown(), "11");
  m_parith->put_Accum(12);
  m_parith->Display();
  EXPECT_EQ(Shown(), "12");
  m_parith->ButtonPush(IDC_DIGIT0 + 4);
  m_parith->put_Accum(13);
  m_parith->Display();
  EXPECT_EQ(Shown(), "4");
}

TEST_F(EngineKeys, QuitPostsTheQuitMessageOnly) {
  m_parith->ButtonPush(IDC_DIGIT0 + 8);
  EXPECT_FALSE(QuitPosted());
  m_parith->Quit();
  EXPECT_TRUE(QuitPosted());
  EXPECT_EQ(m_parith->get_Accum(), 8);
  EXPECT_EQ(Shown(), "8");
}

TEST_F(EngineKeys, WithoutAWindowTheStateStillChanges) {
  m_pcalc->m_hwnd = nullptr;
  EXPECT_EQ(m_parith->ButtonPush(IDC_DIGIT0 + 3), TRUE);
  BSTR bstr = SysAllocString("4");
  EXPECT_EQ(m_parith->Button(bstr), TRUE);
  SysFreeString(bstr);
  m_parith->Display();
  EXPECT_EQ(m_parith->get_Accum(), 34);
  EXPECT_EQ(Shown(), "");  // the dialog's field was never written
}

}  // namespace
