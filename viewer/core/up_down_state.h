// SPDX-License-Identifier: GPL-3.0-or-later
// Position arithmetic of an up-down control: a range, a position inside it and, for the main
// selectors, wrap-around at both ends.
#pragma once

#include <cstdint>

namespace corvix {

class UpDownState
{
  public:
    int32_t minimum() const { return m_min; }
    int32_t maximum() const { return m_max; }
    int32_t position() const { return m_position; }
    bool wraps() const { return m_wrap; }

    void setWrap(bool wrap) { m_wrap = wrap; }
    // A maximum below the minimum is raised to it, so the range always holds one position.
    void setRange(int32_t minimum, int32_t maximum);
    // Positions outside the range are clamped into it.
    void setPosition(int32_t position);

    // One step up (direction > 0) or down (direction < 0). Returns true when the step wrapped
    // around from one end to the other (also with a one-position range, so a carry still moves
    // the next selector); a non-wrapping control stops at its ends.
    bool step(int direction);

  private:
    int32_t m_min = 0;
    int32_t m_max = 0;
    int32_t m_position = 0;
    bool m_wrap = false;
};

} // namespace corvix
