#pragma once
// The shared helper library: include this one header.
#include "vthelper/common.hpp"
#include "vthelper/config.hpp"
#include "vthelper/lastlines.hpp"
#include "vthelper/pricesvc.hpp"
#include "vthelper/strattimetable.hpp"
#include "vthelper/tradeorder.hpp"
