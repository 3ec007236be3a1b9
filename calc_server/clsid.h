// The calculator's class identifier, all a controller needs of the program.
#pragma once

#include "ole2.h"

extern const CLSID CLSID_CCalc;
