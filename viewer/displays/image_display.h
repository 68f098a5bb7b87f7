// SPDX-License-Identifier: GPL-3.0-or-later
// The image display: one two-dimensional slice of the data (peaks, segments, bufs, writes) as a
// colour map with a colour scale, or as a 3-D surface. The window chooses the slice type and the
// fold width of type 4; the cache fills compute the pixels. Every redraw copies the image.
#pragma once

#include "image_rules.h"
#include "mdi_child.h"
#include "surface_view_3d.h"
#include "up_down_state.h"

#include <QPoint>
#include <vector>

class QCheckBox;
class QComboBox;
class QCPColorMap;
class QCPColorScale;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QStackedWidget;
class QTimer;
class QWidget;

namespace corvix {

class TImageDisplay : public TMDIChild
{
    Q_OBJECT

  public:
    explicit TImageDisplay(TDisplayHost *host, QWidget *parent = nullptr);
    explicit TImageDisplay(std::unique_ptr<TDisplayHost> host, QWidget *parent = nullptr);
    ~TImageDisplay() override;

    void RedrawDisplay() override;
    ImageFold imageFold() const override { return {FoldWidth, FoldHeight}; }

    // The "Scale Y" rule: the palette range from the data or from the typed limits. A limit that
    // is not a number is reported once for each pair of texts (always when asked by the button).
    // known: the data range found while the image was copied for drawing.
    void AutoScale(bool fromButton, const std::optional<ImageRange> &known = std::nullopt);

    QCustomPlot *chart() const { return m_chart; }
    QCPColorMap *colorMap() const { return m_map; }
    QCPColorScale *colorScale() const { return m_scale; }
    // The 3-D view, made when "3D" is first ticked; null without OpenGL.
    Q3DSurface *surface() const { return m_view3d != nullptr ? m_view3d->surface() : nullptr; }
    QSurface3DSeries *surfaceSeries() const { return m_view3d != nullptr ? m_view3d->series() : nullptr; }
    // The palette range of the last scaling, as computed (min may exceed max).
    ImageRange paletteRange() const { return m_range; }
    const std::vector<int32_t> &segmentDivisors() const { return SegmentDivisors; }
    // Most cells the 3-D surface gets along each axis; larger images are averaged down.
    static constexpr int64_t kSurfaceMaxCells = 256;
    // Whether an OpenGL context can be made here (the 3-D view needs one).
    static bool openGlAvailable();

  protected:
    // Error and failure messages; a message box.
    virtual void showMessage(const QString &text);
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void construct();
    void buildChart();
    void buildControls();
    void ImageTypeComboBoxChange(int index);
    void SegmentUpDownClick(int direction);
    // Every divisor of the segment count, the up-down at the first one, or with keepFold at the
    // fold width when it still divides.
    void rebuildDivisors(bool keepFold);
    // Sizes the cache for the current type and fold, refills and redraws; a size that cannot be
    // had is reported and the previous type and fold come back.
    void reallocateAndRefill(int32_t previousType, FoldSize previousFold);
    void ThreeDCheckBoxClick();
    void setLegendShown(bool shown);
    void applyPalette();
    void applyAxisRanges();
    void applyCamera();
    // The data range when the image was copied whole.
    std::optional<ImageRange> drawColorMap(const double *z, int32_t width, int32_t height);
    void drawSurface();
    void ensureSurface();
    // The surface is drawn off screen once the events of the moment are handled.
    void scheduleSurfaceRender();
    void renderSurface();

    std::vector<int32_t> SegmentDivisors;
    int32_t FoldWidth = 0;
    int32_t FoldHeight = 0;
    int32_t m_divisorsFor = -1; // NbrSegments the divisor list was built for; -1 none
    UpDownState m_upDown;
    ImageRange m_range;
    LimitErrorLatch m_latch;
    int m_paletteStyle = kStartPalette;
    int32_t m_width = 0, m_height = 0;             // image of the last redraw
    int32_t m_drawnWidth = -1, m_drawnHeight = -1; // image the colour map holds
    bool m_mapStale = false;

    QStackedWidget *m_views = nullptr;
    QCustomPlot *m_chart = nullptr;
    QCPColorMap *m_map = nullptr;
    QCPColorScale *m_scale = nullptr;
    QWidget *m_surfacePage = nullptr;
    std::unique_ptr<SurfaceView3D> m_view3d;
    QTimer *m_renderTimer = nullptr;
    QPoint m_dragFrom;

    QSlider *m_zoom = nullptr, *m_depth = nullptr, *m_rotation = nullptr, *m_elevation = nullptr;
    QLabel *m_rotationLabel = nullptr, *m_elevationLabel = nullptr;
    QCheckBox *m_threeD = nullptr, *m_legend = nullptr, *m_invertX = nullptr, *m_invertZ = nullptr,
              *m_gridLines = nullptr;
    QPushButton *m_autoScale = nullptr;
    QLineEdit *m_yMin = nullptr, *m_yMax = nullptr, *m_segmentEdit = nullptr;
    QComboBox *m_palette = nullptr, *m_imageType = nullptr;
    QLabel *m_segmentsIn = nullptr, *m_firstDimension = nullptr;
    QWidget *m_segmentUpDown = nullptr;
};

} // namespace corvix
