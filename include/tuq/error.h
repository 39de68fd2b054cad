// SPDX-License-Identifier: MIT
// tuq::FatalError, the exception of the C++ interface, which <tuq/tuq.h> defines: kept for the
// programs that include it by this name.
#pragma once

#include "tuq.h"
