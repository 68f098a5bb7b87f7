// SPDX-License-Identifier: GPL-3.0-or-later
#include "safe_math.h"

#include "debug_output.h"
#include "number_text.h"

#include <cfenv>
#include <cmath>
#include <string>

namespace corvix {

namespace {

enum class MathError { None, Domain, Singularity, Overflow, Underflow };

// Classifies the result of one call from the floating-point flags it raised. An underflow that
// still produced a non-zero (subnormal) value is no error.
MathError classify(int flags, double result)
{
    // The flags are tested in this order, so a call that raises several of them reports the first
    // one here.
    if (flags & FE_INVALID)
        return MathError::Domain;
    if (flags & FE_DIVBYZERO)
        return MathError::Singularity;
    if (flags & FE_OVERFLOW)
        return MathError::Overflow;
    if ((flags & FE_UNDERFLOW) && result == 0.0)
        return MathError::Underflow;
    return MathError::None;
}

const char *kindText(MathError e)
{
    switch (e) {
    case MathError::Domain:
        return "domain ";
    case MathError::Singularity:
        return "singularity ";
    case MathError::Overflow:
        return "overflow ";
    case MathError::Underflow:
        return "underflow ";
    case MathError::None:
        break;
    }
    return "";
}

// The callers pass the raw result as defaultResult, so after logging the caller gets that value
// unchanged.
double trapped(MathError e, const char *name, double arg, double defaultResult)
{
    debugOut(std::string("trapped ") + kindText(e) + "math error for function " + name + " with argument " +
             formatG(arg));
    return defaultResult;
}

template <typename F> double guarded(F f, MathError &err)
{
    std::fenv_t env;
    // feholdexcept saves the environment and clears the flags, so only flags raised by f are
    // tested. feupdateenv restores the environment, and the final clear leaves no flag set for the
    // caller.
    std::feholdexcept(&env);
    double r = f();
    err = classify(std::fetestexcept(FE_ALL_EXCEPT), r);
    std::feupdateenv(&env);
    std::feclearexcept(FE_ALL_EXCEPT);
    return r;
}

} // namespace

double safeExp(double x)
{
    MathError e;
    double r = guarded([x] { return std::exp(x); }, e);
    // Example: exp(-1000) quietly gives 0, and exp(1000) gives 1e30 instead of inf without a log
    // line.
    if (e == MathError::Underflow)
        return 0.0;
    if (e == MathError::Overflow)
        return 1e30;
    if (e != MathError::None)
        return trapped(e, "exp", x, r);
    return r;
}

double safePow(double x, double y)
{
    MathError e;
    double r = guarded([x, y] { return std::pow(x, y); }, e);
    if (e == MathError::Underflow)
        return 0.0;
    // Only x appears in the log line, and y is not logged.
    if (e != MathError::None)
        return trapped(e, "pow", x, r);
    return r;
}

double safeSqrt(double x)
{
    MathError e;
    double r = guarded([x] { return std::sqrt(x); }, e);
    // The square root of a negative number, e.g. -4, quietly gives 0.
    if (e == MathError::Domain)
        return 0.0;
    if (e != MathError::None)
        return trapped(e, "sqrt", x, r);
    return r;
}

double safeLog10(double x)
{
    MathError e;
    double r = guarded([x] { return std::log10(x); }, e);
    // For log10(0), the divide-by-zero flag is logged as a singularity and the raw result is
    // returned; a negative argument is logged as a domain error.
    if (e == MathError::Overflow)
        return 1e30;
    if (e != MathError::None)
        return trapped(e, "log10", x, r);
    return r;
}

} // namespace corvix
