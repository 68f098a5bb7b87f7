// SPDX-License-Identifier: GPL-3.0-or-later
// The owner of an image window in its tests: a plain cache, and a window that notes its messages.
#pragma once

#include "image_display.h"

#include <QString>
#include <vector>

namespace corvix::test {

// The window's owner: a plain cache; a refresh redraws the window as the main window does.
class ImageHost : public TDisplayHost
{
  public:
    TDataCache &cache() override { return m_cache; }
    std::string dataFileName() const override { return {}; }
    std::string dataSourceText() const override { return {}; }
    double *peakFitResult() override { return m_fit; }
    double *peakMaximum() override { return m_fit; }
    double tofSpectrumSum() const override { return 0; }
    void refreshAfterSelectionChange() override
    {
        ++refreshes;
        if (display)
            display->RedrawDisplay();
    }
    void forceRefillAndUpdate() override {}
    void rereadSpectrumAndUpdate() override {}
    void displayClosed(DisplayKind) override {}
    void showCursorReadout(const std::string &text) override { readouts.push_back(text); }
    TDataCache m_cache;
    std::vector<std::string> readouts;
    double m_fit[10] = {};
    int refreshes = 0;
    TImageDisplay *display = nullptr;
};

class NotingImageDisplay : public TImageDisplay
{
  public:
    using TImageDisplay::TImageDisplay;
    std::vector<QString> messages;

  protected:
    void showMessage(const QString &text) override { messages.push_back(text); }
};

// A cache image of w x h with pixel (r, c) = r * 10 + c.
inline void fillRamp(TDataCache &c, int32_t w, int32_t h)
{
    c.ImageWidth = w;
    c.ImageHeight = h;
    c.ImageZ.resize(size_t(w) * size_t(h));
    for (int32_t r = 0; r < h; ++r)
        for (int32_t col = 0; col < w; ++col)
            c.ImageZ[size_t(r) * size_t(w) + size_t(col)] = r * 10 + col;
}

} // namespace corvix::test
