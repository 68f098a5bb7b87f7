// SPDX-License-Identifier: GPL-3.0-or-later
// The run-time math functions with the program's error handling: an underflow in exp or pow gives
// 0, an overflow in exp 1e30, a domain error in sqrt 0, an overflow in log10 1e30; every other
// error is reported on the debug channel ("trapped <kind>math error for function <name> with
// argument <x>") and keeps the default result.
#pragma once

namespace corvix {

double safeExp(double x);
double safePow(double x, double y);
double safeSqrt(double x);
double safeLog10(double x);

} // namespace corvix
