// SPDX-License-Identifier: GPL-3.0-or-later
#include "up_down_state.h"

#include <algorithm>

namespace corvix {

// setRange(5, 2) gives the range 5..5 and moves the position to 5.
void UpDownState::setRange(int32_t minimum, int32_t maximum)
{
    m_min = minimum;
    m_max = std::max(minimum, maximum);
    m_position = std::clamp(m_position, m_min, m_max);
}

void UpDownState::setPosition(int32_t position)
{
    m_position = std::clamp(position, m_min, m_max);
}

// A zero direction changes nothing and returns false; with wrap on, a range 0..0 stepped up keeps
// position 0 and returns true.
bool UpDownState::step(int direction)
{
    if (direction > 0) {
        if (m_position < m_max) {
            ++m_position;
            return false;
        }
        if (m_wrap) {
            m_position = m_min;
            return true;
        }
        return false;
    }
    if (direction < 0) {
        if (m_position > m_min) {
            --m_position;
            return false;
        }
        if (m_wrap) {
            m_position = m_max;
            return true;
        }
    }
    return false;
}

} // namespace corvix
