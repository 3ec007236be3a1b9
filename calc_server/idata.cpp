// The dispatch description of CCalc: each automation member by name, dispid,
// invoke kind and the slot of the engine operation it reaches.
#include "tessarin.h"

namespace {

const PARAMDATA rgpdataVALUE[] = {{"VALUE", VT_I4}};
const PARAMDATA rgpdataACCUM[] = {{"ACCUM", VT_I4}};
const PARAMDATA rgpdataOPND[] = {{"OPND", VT_I4}};
const PARAMDATA rgpdataOP[] = {{"OP", VT_I2}};
const PARAMDATA rgpdataBUTTON[] = {{"BUTTON", VT_BSTR}};

// "VALUE" and "ACCUM" are two names of one member, the accumulator, on
// dispid 0 (DISPID_VALUE, the object's default member).
const METHODDATA rgmdataCCalc[] = {
    // szName      ppdata         dispid iMeth cc        cArgs wFlags                vtReturn
    {"VALUE",   rgpdataVALUE,  0, 0,  CC_CDECL, 1, DISPATCH_PROPERTYPUT, VT_EMPTY},
    {"VALUE",   nullptr,       0, 1,  CC_CDECL, 0, DISPATCH_PROPERTYGET, VT_I4},
    {"ACCUM",   rgpdataACCUM,  0, 0,  CC_CDECL, 1, DISPATCH_PROPERTYPUT, VT_EMPTY},
    {"ACCUM",   nullptr,       0, 1,  CC_CDECL, 0, DISPATCH_PROPERTYGET, VT_I4},
    {"OPND",    rgpdataOPND,   1, 2,  CC_CDECL, 1, DISPATCH_PROPERTYPUT, VT_EMPTY},
    {"OPND",    nullptr,       1, 3,  CC_CDECL, 0, DISPATCH_PROPERTYGET, VT_I4},
    {"OP",      rgpdataOP,     2, 4,  CC_CDECL, 1, DISPATCH_PROPERTYPUT, VT_EMPTY},
    {"OP",      nullptr,       2, 5,  CC_CDECL, 0, DISPATCH_PROPERTYGET, VT_I2},
    {"EVAL",    nullptr,       3, 6,  CC_CDECL, 0, DISPATCH_METHOD,      VT_BOOL},
    {"CLEAR",   nullptr,       4, 7,  CC_CDECL, 0, DISPATCH_METHOD,      VT_EMPTY},
    {"DISPLAY", nullptr,       5, 8,  CC_CDECL, 0, DISPATCH_METHOD,      VT_EMPTY},
    {"QUIT",    nullptr,       6, 9,  CC_CDECL, 0, DISPATCH_METHOD,      VT_EMPTY},
    {"BUTTON",  rgpdataBUTTON, 7, 10, CC_CDECL, 1, DISPATCH_METHOD,      VT_BOOL},
};

}  // namespace

const INTERFACEDATA g_idataCCalc = {rgmdataCCalc, sizeof rgmdataCCalc / sizeof rgmdataCCalc[0]};
