// SPDX-License-Identifier: GPL-3.0-or-later
// The image size type 4 takes from the open image display (its fold of the segments into rows).
#pragma once

#include "main_form.h"
#include "main_form_display.h"

namespace corvix {

inline MainFormDisplay::ImageFold imageFoldOf(const TMainForm &form)
{
    const auto *image = dynamic_cast<const MainFormDisplay *>(form.child(ChildKind::Image));
    return image ? image->imageFold() : MainFormDisplay::ImageFold{};
}

} // namespace corvix
