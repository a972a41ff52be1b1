#pragma once
// The shared helper library: include this one header.
#include "vthelper/common.hpp"
#include "vthelper/strattimetable.hpp"
#include "vthelper/tradeorder.hpp"
