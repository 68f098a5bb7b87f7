// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gsl/gsl_errno.h>

namespace toollib {

// GSL aborts the process on errors by default; inside the library every error becomes a code.
class GslErrorGuard
{
  public:
    GslErrorGuard() : m_previous(gsl_set_error_handler_off()) {}
    ~GslErrorGuard() { gsl_set_error_handler(m_previous); }
    GslErrorGuard(const GslErrorGuard &) = delete;
    GslErrorGuard &operator=(const GslErrorGuard &) = delete;

  private:
    gsl_error_handler_t *m_previous;
};

} // namespace toollib
