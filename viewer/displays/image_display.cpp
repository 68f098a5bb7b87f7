// SPDX-License-Identifier: GPL-3.0-or-later
#include "image_display.h"

#include "chart_export_dialog.h"
#include "named_widgets.h"
#include "surface_view_3d.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSlider>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <emmintrin.h>
#include <qcustomplot.h>

namespace corvix {

namespace {

// Used both as the colour scale's label and as the value title of the 3-D surface view.
constexpr const char *kValueTitle = "ions/extr.";

// Range and position are set here, before buildControls connects any handler, so creating the bar
// fires no valueChanged into the display.
QSlider *namedSlider(QWidget *parent, const char *name, int lo, int hi, int position)
{
    auto *s = new QSlider(Qt::Horizontal, parent);
    s->setObjectName(QString::fromLatin1(name));
    s->setRange(lo, hi);
    s->setValue(position);
    return s;
}

// Colour-map cells filled from a whole image at once: the map keeps its cells in the image's own
// row-major order.
class ImageMapData : public QCPColorMapData
{
  public:
    // Starts with no cells; drawColorMap sizes the store before the first fill.
    ImageMapData() : QCPColorMapData(0, 0, QCPRange(0, 1), QCPRange(0, 1)) {}
    // The cells from z, and the range of the values copied.
    ImageRange assign(const double *z)
    {
        // An unsized store copies nothing and returns a default range, but is still marked
        // modified so the map colours itself again.
        ImageRange range;
        if (mData != nullptr && mKeySize > 0 && mValueSize > 0)
            range = copyImageData(z, size_t(mKeySize) * size_t(mValueSize), mData);
        mDataModified = true;
        return range;
    }
    // Cells are row-major with keySize cells per row, so row `value` starts at value * keySize;
    // value must be below valueSize.
    const double *row(int value) const { return mData + size_t(value) * size_t(mKeySize); }
    // Clears the modified flag once the fast path has coloured the cells, so the chart does not
    // colour them again.
    void markColoured() { mDataModified = false; }
    // An alpha map changes the colouring, so its presence sends the map down the general path.
    bool hasAlpha() const { return mAlpha != nullptr; }
};

// The colour map, coloured straight from a table of the gradient's levels in one pass over the
// cells: the gradient's own colouring is generic (periodic, logarithmic, NaN options) and slow.
// Cells map to levels exactly as the gradient maps them (its data range spans levels - 1 steps).
class ImageColorMap : public QCPColorMap
{
  public:
    using QCPColorMap::QCPColorMap;
    // Gives the map its cell store (the map owns it).
    void setCells(ImageMapData *cells)
    {
        setData(cells, false);
        // Kept so ownCells can tell whether the map still holds this store or was given another
        // one through setData.
        m_cells = cells;
    }
    // The store given by setCells while the map still holds it, else null.
    ImageMapData *ownCells() const { return mMapData == m_cells ? m_cells : nullptr; }

  protected:
    // Rebuilds the whole ARGB image from the cells; it must give exactly the colours the general
    // path would, or switching between the paths would change the picture.
    void updateMapImage() override
    {
        const QCPAxis *keyAxis = mKeyAxis.data();
        const int keys = mMapData->keySize(), values = mMapData->valueSize();
        // Small images are oversampled by the chart, and other settings colour differently:
        // those keep the general path.
        const ImageMapData *data = ownCells();
        // Each listed setting changes how the general path colours, so any other value falls back
        // to it; setInterpolate(false) in buildChart is what lets the chart take this path.
        const bool plain = data != nullptr && !data->hasAlpha() && keyAxis != nullptr &&
                           keyAxis->orientation() == Qt::Horizontal && !mInterpolate && keys > 200 &&
                           values > 200 && mDataScaleType == QCPAxis::stLinear &&
                           mGradient.levelCount() == kPaletteSteps && !mGradient.periodic() &&
                           mGradient.nanHandling() == QCPColorGradient::nhLowestColor &&
                           mDataRange.size() > 0;
        if (!plain) {
            QCPColorMap::updateMapImage();
            return;
        }
        // The image is reused while its size and format stay the same, so a redraw of an unchanged
        // size allocates nothing.
        if (mMapImage.size() != QSize(keys, values) ||
            mMapImage.format() != QImage::Format_ARGB32_Premultiplied)
            mMapImage = QImage(QSize(keys, values), QImage::Format_ARGB32_Premultiplied);
        mUndersampledMapImage = QImage();
        // The gradient's levels as it holds them (its colours, rounded its way).
        std::array<QRgb, kPaletteSteps> lut;
        // color(i, 0..levels - 1) gives level i exactly as the gradient stores it, so the table
        // needs no interpolation of its own.
        for (int i = 0; i < kPaletteSteps; ++i)
            lut[size_t(i)] = mGradient.color(i, QCPRange(0, kPaletteSteps - 1));
        // The factor maps the data range onto levels 0..levels - 1. With a range from 2 of size 4
        // and L levels, a cell of 4 gives t = 2 * (L - 1) / 4, and truncation picks level floor((L
        // - 1) / 2).
        const double lower = mDataRange.lower, factor = (kPaletteSteps - 1) / mDataRange.size();
        constexpr double top = kPaletteSteps - 1;
        for (int line = 0; line < values; ++line) {
            // Rows count from the bottom, image lines from the top.
            auto *pixels = reinterpret_cast<QRgb *>(mMapImage.scanLine(values - 1 - line));
            // Cell row `line` is the value index, read left to right as image columns.
            const double *cells = data->row(line);
            for (int k = 0; k < keys; ++k) {
                // Above the range: the last level (NaN stays NaN here). The processor's truncation
                // gives INT_MIN for NaN and a negative or zero value below the range: both end on
                // the first level. No branches.
                double t = (cells[k] - lower) * factor;
                t = top < t ? top : t;
                int i = _mm_cvttsd_si32(_mm_set_sd(t));
                i = i < 0 ? 0 : i;
                pixels[k] = lut[size_t(i)];
            }
        }
        // Both flags are cleared so the next paint reuses this image until the cells or the colour
        // settings change.
        m_cells->markColoured();
        mMapImageInvalidated = false;
    }

  private:
    ImageMapData *m_cells = nullptr;
};

// The palette in drawing order: from the low end of a drawable range to its high end.
Palette orderedPalette(int style, bool reversed)
{
    // When the drawable range is reversed the colours are flipped, so level 0 always gets the
    // colour of the range's low end.
    Palette p = paletteColours(style);
    if (reversed)
        std::reverse(p.begin(), p.end());
    return p;
}

} // namespace

// The host is borrowed here and owned in the other constructor; both build the same window through
// construct().
TImageDisplay::TImageDisplay(TDisplayHost *host, QWidget *parent)
    : TMDIChild(host, DisplayKind::Image, parent)
{
    construct();
}

TImageDisplay::TImageDisplay(std::unique_ptr<TDisplayHost> host, QWidget *parent)
    : TMDIChild(std::move(host), DisplayKind::Image, parent)
{
    construct();
}

TImageDisplay::~TImageDisplay() = default;

// buildChart must come first: it creates m_views and the colour map, which buildControls lays out
// and connects to.
void TImageDisplay::construct()
{
    setWindowTitle(QStringLiteral("Image"));
    // With wrap, stepping past the last segment divisor returns to the first, and below the first
    // goes to the last.
    m_upDown.setWrap(true);
    buildChart();
    buildControls();
    // A type-4 image left by an earlier window has that window's fold; this one has none yet.
    if (V.ImageType == 4)
        host()->reallocateImage(0, 0);
    // Filled and drawn once shown: the fills put pixels into the image only while it is open.
    QTimer::singleShot(0, this, [this] { host()->refreshAfterSelectionChange(); });
}

// The stacked widget holds the 2-D chart as its first page; ensureSurface adds the 3-D page later.
void TImageDisplay::buildChart()
{
    m_views = new QStackedWidget(this);
    m_chart = new QCustomPlot(m_views);
    m_chart->setObjectName(QStringLiteral("Chart4"));
    // A double-click opens the chart's export dialog, as in the other displays.
    connect(m_chart, &QCustomPlot::mouseDoubleClick, this, [this](QMouseEvent *e) {
        if (e->button() == Qt::LeftButton)
            ChartExportDialog::openFor(m_chart, this, QStringLiteral("Chart4Editor"), chartExportContext());
    });
    // Its popup menu holds the chart entries; the wheel zooms the image's axes.
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("ImagePopupMenu"));
    addChartExportActions(menu, m_chart, [this] { return chartExportContext(); });
    m_chart->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_chart, &QWidget::customContextMenuRequested, this,
            [this, menu](const QPoint &pos) { menu->popup(m_chart->mapToGlobal(pos)); });
    ChartInteraction::Hooks hooks;
    hooks.FitYAfterWheel = false; // y is the image's other axis
    installChartInteraction(m_chart, std::move(hooks));
    m_chart->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    // The custom map type colours large images in one pass; it needs its own cell store, which
    // setCells hands over below.
    auto *map = new ImageColorMap(m_chart->xAxis, m_chart->yAxis);
    m_map = map;
    m_map->setName(QStringLiteral("Series1"));
    // Interpolation off is one of the conditions for the fast colouring path in ImageColorMap.
    m_map->setInterpolate(false);
    // Without a tight boundary each cell is drawn half a cell beyond its coordinate on each side,
    // so cell k covers k - 0.5 to k + 0.5.
    m_map->setTightBoundary(false);
    map->setCells(new ImageMapData);
    m_scale = new QCPColorScale(m_chart);
    m_scale->setType(QCPAxis::atRight);
    m_scale->setLabel(QString::fromLatin1(kValueTitle));
    // Row 0, column 1 of the plot layout puts the scale right of the axis rect; setLegendShown
    // takes it out of and puts it back into this same slot.
    m_chart->plotLayout()->addElement(0, 1, m_scale);
    // The colour scale sits level with the chart's rectangle.
    auto *group = new QCPMarginGroup(m_chart);
    m_chart->axisRect()->setMarginGroup(QCP::msBottom | QCP::msTop, group);
    m_scale->setMarginGroup(QCP::msBottom | QCP::msTop, group);
    // A fixed step of 1 puts ticks and grid lines on whole pixel indices; ssMultiples lets the
    // ticker use multiples of 1 when the view is zoomed out too far for one tick per pixel.
    for (QCPAxis *axis : {m_chart->xAxis, m_chart->yAxis}) {
        QSharedPointer<QCPAxisTickerFixed> ticker(new QCPAxisTickerFixed);
        ticker->setTickStep(1);
        ticker->setScaleStrategy(QCPAxisTickerFixed::ssMultiples);
        axis->setTicker(ticker);
        axis->setSubTicks(false);
        axis->grid()->setLayer(QStringLiteral("overlay"));
    }
    // The grid lies over the image. Its layer shares the chart's paint buffer, so a redraw clears
    // and composites one window-sized buffer instead of two.
    m_chart->layer(QStringLiteral("overlay"))->setMode(QCPLayer::lmLogical);
    m_views->addWidget(m_chart);
    // At this point there is no 3-D view yet, so only the map's gradient and the scale are set.
    applyPalette();
}

void TImageDisplay::buildControls()
{
    auto *panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("OptionPanel"));
    auto *side = new QVBoxLayout(panel);
    side->setContentsMargins(4, 4, 4, 4);

    auto *display = new QGroupBox(QStringLiteral("Display options"), panel);
    auto *g = new QGridLayout(display);
    g->setContentsMargins(6, 6, 6, 6);
    g->setVerticalSpacing(3);
    int row = 0;
    // Zoom is a percentage: 80 shows the image at 0.8, a span of 1.25 image widths (see
    // applyAxisRanges).
    m_zoom = namedSlider(display, "ZoomTrackBar", 10, 500, 80);
    g->addWidget(namedLabel(display, "ZoomLabel", QStringLiteral("Zoom:")), row, 0);
    g->addWidget(m_zoom, row++, 1);
    // Depth 3 is the neutral stretch: applyAxisRanges divides the bar's value by 3.
    m_depth = namedSlider(display, "DepthTrackBar", 1, 20, 3);
    g->addWidget(namedLabel(display, "DepthLabel", QStringLiteral("Depth:")), row, 0);
    g->addWidget(m_depth, row++, 1);
    m_threeD = namedBox(display, "ThreeDCheckBox", "3D");
    m_legend = namedBox(display, "LegendCheckBox", "Legend");
    m_legend->setChecked(true);
    g->addWidget(m_threeD, row, 0);
    g->addWidget(m_legend, row++, 1);
    m_autoScale = namedButton(display, "AutoScaleButton", QStringLiteral("Scale Y"));
    g->addWidget(m_autoScale, row++, 0, 1, 2);
    m_invertX = namedBox(display, "InvertXCheckBox", "Invert X");
    m_invertZ = namedBox(display, "InvertZCheckBox", "Invert Z");
    g->addWidget(m_invertX, row, 0);
    g->addWidget(m_invertZ, row++, 1);
    m_gridLines = namedBox(display, "GridlinesCheckBox", "Grid lines");
    m_gridLines->setChecked(true);
    g->addWidget(m_gridLines, row++, 0, 1, 2);
    m_yMin = new QLineEdit(display);
    m_yMin->setObjectName(QStringLiteral("YminEdit"));
    m_yMax = new QLineEdit(display);
    m_yMax->setObjectName(QStringLiteral("YmaxEdit"));
    g->addWidget(namedLabel(display, "YminLabel", QStringLiteral("Y min")), row, 0);
    g->addWidget(m_yMin, row++, 1);
    g->addWidget(namedLabel(display, "YmaxLabel", QStringLiteral("Y max")), row, 0);
    g->addWidget(m_yMax, row++, 1);
    // No palette is selected at first; the style set in the handler below picks the colours.
    m_palette = new QComboBox(display);
    m_palette->setObjectName(QStringLiteral("PaletteComboBox"));
    m_palette->setPlaceholderText(QStringLiteral("Choose Palette"));
    for (const char *item : kPaletteItems)
        m_palette->addItem(QString::fromLatin1(item));
    m_palette->setCurrentIndex(-1);
    g->addWidget(m_palette, row++, 0, 1, 2);
    // Rotation 360 and elevation 270 are the straight-down view that matches the 2-D chart; both
    // bars stay disabled until 3D is checked.
    m_rotation = namedSlider(display, "RotationTrackBar", 0, 360, 360);
    m_rotationLabel = namedLabel(display, "RotationLabel", QStringLiteral("Rotation:"));
    g->addWidget(m_rotationLabel, row, 0);
    g->addWidget(m_rotation, row++, 1);
    m_elevation = namedSlider(display, "ElevationTrackBar", 270, 360, 270);
    m_elevationLabel = namedLabel(display, "ElevationLabel", QStringLiteral("Elevation:"));
    g->addWidget(m_elevationLabel, row, 0);
    g->addWidget(m_elevation, row++, 1);
    for (QWidget *w : {static_cast<QWidget *>(m_rotation), static_cast<QWidget *>(m_elevation),
                       static_cast<QWidget *>(m_rotationLabel), static_cast<QWidget *>(m_elevationLabel)})
        w->setEnabled(false);
    side->addWidget(display);

    auto *data = new QGroupBox(QStringLiteral("Data selection"), panel);
    auto *d = new QGridLayout(data);
    d->setContentsMargins(6, 6, 6, 6);
    d->setVerticalSpacing(3);
    // Item i of the box is image type i; the selection is applied in ImageTypeComboBoxChange.
    m_imageType = new QComboBox(data);
    m_imageType->setObjectName(QStringLiteral("ImageTypeComboBox"));
    for (const ImageTypeInfo &t : imageTypes())
        m_imageType->addItem(QString::fromLatin1(t.Item));
    m_imageType->setCurrentIndex(-1);
    d->addWidget(m_imageType, 0, 0, 1, 3);
    m_segmentsIn = namedLabel(data, "SegmentsInLabel", QStringLiteral("NbrSegments in"));
    m_firstDimension = namedLabel(data, "FirstDimensionLabel", QStringLiteral("1st dimension"));
    d->addWidget(m_segmentsIn, 1, 0, 1, 3);
    d->addWidget(m_firstDimension, 2, 0);
    m_segmentEdit = new QLineEdit(data);
    m_segmentEdit->setObjectName(QStringLiteral("SegmentEdit"));
    m_segmentEdit->setReadOnly(true);
    m_segmentEdit->setMaximumWidth(70);
    d->addWidget(m_segmentEdit, 2, 1);
    m_segmentUpDown = new QWidget(data);
    m_segmentUpDown->setObjectName(QStringLiteral("SegmentUpDown"));
    auto *arrows = new QVBoxLayout(m_segmentUpDown);
    arrows->setContentsMargins(0, 0, 0, 0);
    arrows->setSpacing(0);
    // Up gives direction +1 and Down gives -1, handed to SegmentUpDownClick.
    for (auto [name, arrow, direction] :
         {std::tuple{"Up", Qt::UpArrow, +1}, std::tuple{"Down", Qt::DownArrow, -1}}) {
        auto *b = new QToolButton(m_segmentUpDown);
        b->setObjectName(QString::fromLatin1(name));
        b->setArrowType(arrow);
        b->setFixedSize(16, 11);
        b->setFocusPolicy(Qt::NoFocus);
        arrows->addWidget(b);
        connect(b, &QToolButton::clicked, this, [this, dir = direction] { SegmentUpDownClick(dir); });
    }
    d->addWidget(m_segmentUpDown, 2, 2, Qt::AlignLeft);
    // These controls choose the fold of type-4 images only, so they stay disabled until that type
    // is selected.
    for (QWidget *w : {static_cast<QWidget *>(m_segmentsIn), static_cast<QWidget *>(m_firstDimension),
                       static_cast<QWidget *>(m_segmentEdit), m_segmentUpDown})
        w->setEnabled(false);
    side->addWidget(data);
    side->addStretch(1);
    side->addWidget(createCopyButton(), 0, Qt::AlignLeft);
    // Fixing the panel's width gives every change of the window's size to the views.
    panel->setFixedWidth(panel->sizeHint().width());

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_views, 1);
    layout->addWidget(panel);

    // All connections are made after the widgets have their starting values, so building the panel
    // runs no handler.
    connect(m_imageType, qOverload<int>(&QComboBox::activated), this,
            &TImageDisplay::ImageTypeComboBoxChange);
    // From the button, AutoScale forgets the last reported limits, so a bad limit is always
    // reported again.
    connect(m_autoScale, &QPushButton::clicked, this, [this] {
        AutoScale(true);
        m_chart->replot();
    });
    connect(m_threeD, &QCheckBox::clicked, this, &TImageDisplay::ThreeDCheckBoxClick);
    connect(m_legend, &QCheckBox::clicked, this, [this](bool on) { setLegendShown(on); });
    // Both views' settings are updated on any change; applyCamera does nothing until the 3-D view
    // exists.
    const auto viewChanged = [this] {
        applyAxisRanges();
        applyCamera();
        m_chart->replot();
    };
    for (QSlider *bar : {m_zoom, m_depth, m_rotation, m_elevation})
        connect(bar, &QSlider::valueChanged, this, viewChanged);
    for (QCheckBox *box : {m_invertX, m_invertZ, m_gridLines})
        connect(box, &QCheckBox::clicked, this, viewChanged);
    connect(m_palette, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        // An index outside the palette list falls back to style 1.
        m_paletteStyle = index >= 0 && index < int(kPaletteItems.size()) ? index : 1;
        applyPalette();
        m_chart->replot();
    });
}

void TImageDisplay::showMessage(const QString &text)
{
    // Modal: the call returns only after the box is closed.
    QMessageBox::critical(this, windowTitle(), text);
}

// ---------------------------------------------------------------------------------------------
// Drawing

void TImageDisplay::RedrawDisplay()
{
    // Divisors are rebuilt only after they were built once and the segment count has changed since
    // then; the shown fold stays selected when it still divides the new count.
    if (m_divisorsFor >= 0 && m_divisorsFor != V.NbrSegments)
        rebuildDivisors(true);
    const TDataCache &c = host()->cache();
    // Sizes the cache does not hold count as an empty image.
    m_width = c.ImageWidth;
    m_height = c.ImageHeight;
    // The product is taken in 64 bits so large sizes cannot overflow int. A size whose cells the
    // cache does not hold is drawn as empty rather than read past ImageZ.
    if (m_width < 1 || m_height < 1 || int64_t(m_width) * m_height > int64_t(c.ImageZ.size()))
        m_width = m_height = 0;
    // Only the view on show is drawn; the colour map catches up when it is shown again.
    const bool threeD = m_threeD->isChecked();
    // In 3-D only the surface is updated; the flag makes ThreeDCheckBoxClick redraw the map when
    // the 2-D chart comes back.
    m_mapStale = threeD;
    std::optional<ImageRange> copied;
    if (!threeD)
        copied = drawColorMap(c.ImageZ.data(), m_width, m_height);
    // The range found while copying the cells is handed on, so AutoScale does not scan the image a
    // second time.
    AutoScale(false, copied);
    if (threeD)
        drawSurface();
    else
        m_chart->replot();
}

std::optional<ImageRange> TImageDisplay::drawColorMap(const double *z, int32_t width, int32_t height)
{
    // A lone column or row is held as two equal cells a half unit apart, so it is drawn one unit
    // wide around its coordinate.
    const int32_t keys = width == 1 ? 2 : width, values = height == 1 ? 2 : height;
    // The store is resized only when its size changes, so an unchanged size keeps its cells
    // allocated.
    QCPColorMapData *d = m_map->data();
    if (d->keySize() != keys || d->valueSize() != values)
        d->setSize(keys, values);
    // Cell k lies at coordinate k + 1. A single column gets two cells at 0.75 and 1.25, each half
    // a unit wide, so together they cover 0.5 to 1.5 around coordinate 1.
    d->setRange(width == 1 ? QCPRange(0.75, 1.25) : QCPRange(1, std::max(width, 1)),
                height == 1 ? QCPRange(0.75, 1.25) : QCPRange(1, std::max(height, 1)));
    std::optional<ImageRange> copied;
    // The bulk copy is used only when the map holds its own store and no cell is doubled;
    // otherwise each cell is set on its own, and the min() repeats the lone row or column, so with
    // width 1 cells 0 and 1 both read line[0].
    if (ImageMapData *cells = static_cast<ImageColorMap *>(m_map)->ownCells();
        cells != nullptr && keys == width && values == height) {
        copied = cells->assign(z);
    } else {
        for (int32_t r = 0; r < values; ++r) {
            const double *line = z + int64_t(std::min(r, height - 1)) * width;
            for (int32_t col = 0; col < keys; ++col)
                d->setCell(col, r, line[std::min(col, width - 1)]);
        }
    }
    // Axis ranges and titles are reset only when the image size changes, so the user's pan and
    // zoom survive redraws of an image of the same size.
    const bool resized = width != m_drawnWidth || height != m_drawnHeight;
    m_drawnWidth = width;
    m_drawnHeight = height;
    if (resized)
        applyAxisRanges();
    return copied;
}

// Limits come from the Y min and Y max edits, parsed with the locale's separators; without a known
// range the image's cells are scanned, never beyond ImageZ.
void TImageDisplay::AutoScale(bool fromButton, const std::optional<ImageRange> &known)
{
    const TDataCache &c = host()->cache();
    const size_t count = size_t(m_width) * size_t(m_height);
    const std::string lo = m_yMin->text().toStdString(), hi = m_yMax->text().toStdString();
    const ImageScaling s =
        known ? scaleImage(*known, lo, hi, localeSeparators())
              : scaleImage(c.ImageZ.data(), std::min(count, c.ImageZ.size()), lo, hi, localeSeparators());
    // Bad limits leave the last good range and palette in place.
    if (!s.Range) {
        if (fromButton)
            m_latch.clear();
        // Reported once per edit: a redraw of the live loop must not stack message boxes.
        if (m_latch.shouldReport(lo, hi))
            showMessage(QString::fromStdString(badLimitMessage(s.BadText)));
        return;
    }
    // After a good range the latch is cleared, so a later bad entry is reported again.
    m_latch.clear();
    m_range = *s.Range;
    applyPalette();
}

void TImageDisplay::applyPalette()
{
    // The drawable range gives Lo, Hi and whether they came in reverse order, which flips the
    // palette.
    const DrawableRange d = drawableRange(m_range);
    const Palette p = orderedPalette(m_paletteStyle, d.Reversed);
    // The map: one level per step, so a value falls on step floor((v - lo) / step).
    QCPColorGradient map;
    map.clearColorStops();
    map.setColorInterpolation(QCPColorGradient::ciRGB);
    map.setLevelCount(kPaletteSteps);
    map.setNanHandling(QCPColorGradient::nhLowestColor);
    for (int i = 0; i < kPaletteSteps; ++i)
        map.setColorStopAt(double(i) / (kPaletteSteps - 1), rgb(p[size_t(i)]));
    m_map->setGradient(map);
    // The map's data range ends one step short of Hi, so each of the L levels covers one step.
    // With Lo 0 and Hi 100, step is 100 / L; a value of 2.5 steps gives t = 2.5 in the fast path,
    // so level 2, which is floor(v / step).
    const double step = (d.Hi - d.Lo) / kPaletteSteps;
    m_map->setDataRange(QCPRange(d.Lo, d.Lo + step * (kPaletteSteps - 1)));
    // The scale: the same steps as bands over the whole range.
    QCPColorGradient bands;
    bands.clearColorStops();
    bands.setColorInterpolation(QCPColorGradient::ciRGB);
    bands.setLevelCount(kPaletteSteps * 16);
    for (int i = 0; i < kPaletteSteps; ++i) {
        bands.setColorStopAt(double(i) / kPaletteSteps, rgb(p[size_t(i)]));
        bands.setColorStopAt((i + 1.0) / kPaletteSteps - 1e-6, rgb(p[size_t(i)]));
    }
    m_scale->setGradient(bands);
    m_scale->setDataRange(QCPRange(d.Lo, d.Hi));

    // The surface gets the same bands once its view exists; ensureSurface and drawSurface call
    // this again for that.
    if (m_view3d != nullptr) {
        QLinearGradient surfaceBands(0, 0, 1, 0);
        for (int i = 0; i < kPaletteSteps; ++i) {
            surfaceBands.setColorAt(double(i) / kPaletteSteps, rgb(p[size_t(i)]));
            surfaceBands.setColorAt((i + 1.0) / kPaletteSteps - 1e-6, rgb(p[size_t(i)]));
        }
        m_view3d->setBands(surfaceBands, float(d.Lo), float(d.Hi));
    }
}

// Cells lie at 1..w, so the view is centred on (w + 1) / 2. Width 100 at zoom 80 gives a span of
// 125 and an x range of -12 to 113; depth 6 halves the y span, so rows look twice as tall.
void TImageDisplay::applyAxisRanges()
{
    // The zoom bar scales the view about the image's centre; the depth bar stretches the rows.
    const double zoom = m_zoom->value() / 100.0, depth = m_depth->value() / 3.0;
    const double w = std::max(m_drawnWidth, 1), h = std::max(m_drawnHeight, 1);
    const double spanX = w / zoom, spanY = h / zoom / depth;
    m_chart->xAxis->setRange((w + 1) / 2 - spanX / 2, (w + 1) / 2 + spanX / 2);
    m_chart->yAxis->setRange((h + 1) / 2 - spanY / 2, (h + 1) / 2 + spanY / 2);
    m_chart->xAxis->setRangeReversed(m_invertX->isChecked());
    m_chart->yAxis->setRangeReversed(m_invertZ->isChecked());
    // The type is clamped so an out-of-range image type still finds titles.
    const ImageTypeInfo &type = imageTypes()[size_t(std::clamp(V.ImageType, 0, kImageTypeCount - 1))];
    m_chart->xAxis->setLabel(QString::fromLatin1(type.BottomTitle));
    m_chart->yAxis->setLabel(QString::fromLatin1(type.DepthTitle));
    for (QCPAxis *axis : {m_chart->xAxis, m_chart->yAxis})
        axis->grid()->setVisible(m_gridLines->isChecked());
}

// ---------------------------------------------------------------------------------------------
// Slice type and fold width

void TImageDisplay::ImageTypeComboBoxChange(int index)
{
    // Indices outside the known types, such as -1 for no selection, change nothing.
    if (index < 0 || index >= kImageTypeCount)
        return;
    // Kept so reallocateAndRefill can restore it when the new image cannot be allocated.
    const int32_t previous = V.ImageType;
    V.ImageType = index;
    const bool fold = index == 4;
    for (QWidget *w : {static_cast<QWidget *>(m_segmentsIn), static_cast<QWidget *>(m_firstDimension),
                       static_cast<QWidget *>(m_segmentEdit), m_segmentUpDown})
        w->setEnabled(fold);
    // Choosing the fold type starts at the first divisor of the segment count.
    if (fold)
        rebuildDivisors(false);
    // The fold does not change here, so the current fold is also the one to restore.
    reallocateAndRefill(previous, {FoldWidth, FoldHeight});
}

void TImageDisplay::rebuildDivisors(bool keepFold)
{
    // m_divisorsFor records the segment count these divisors belong to, which RedrawDisplay
    // compares against.
    SegmentDivisors = corvix::segmentDivisors(V.NbrSegments);
    m_divisorsFor = V.NbrSegments;
    // With no divisors the range is 0..0 rather than 0..-1.
    m_upDown.setRange(0, std::max(int32_t(SegmentDivisors.size()) - 1, 0));
    // After a change of the segment count the divisor shown stays selected when it still divides.
    const auto at = std::find(SegmentDivisors.begin(), SegmentDivisors.end(), FoldWidth);
    m_upDown.setPosition(keepFold && at != SegmentDivisors.end() ? int32_t(at - SegmentDivisors.begin()) : 0);
}

void TImageDisplay::SegmentUpDownClick(int direction)
{
    if (SegmentDivisors.empty())
        return;
    // The position wraps at both ends, so it always indexes a divisor.
    m_upDown.step(direction);
    m_segmentEdit->setText(QString::number(SegmentDivisors[size_t(m_upDown.position())]));
    const FoldSize previous{FoldWidth, FoldHeight};
    // The fold is derived from the divisor just written to the edit; the previous fold is saved
    // first for a rollback.
    const FoldSize fold = foldSizeFor(m_segmentEdit->text().toInt(), V.NbrSegments);
    FoldWidth = fold.Width;
    FoldHeight = fold.Height;
    reallocateAndRefill(V.ImageType, previous);
}

// The cache is resized for the current type and fold; on failure the previous type and fold are
// put back and the cache sized for them again.
void TImageDisplay::reallocateAndRefill(int32_t previousType, FoldSize previousFold)
{
    if (!host()->reallocateImage(FoldWidth, FoldHeight)) {
        showMessage(QString::fromLatin1(kAllocationFailureText));
        // The image that fitted comes back, with the controls that chose it.
        V.ImageType = previousType;
        FoldWidth = previousFold.Width;
        FoldHeight = previousFold.Height;
        host()->reallocateImage(FoldWidth, FoldHeight);
        {
            // Blocked so setting the box back emits no signals into the display.
            const QSignalBlocker block(m_imageType);
            m_imageType->setCurrentIndex(previousType);
        }
        const bool fold = previousType == 4;
        for (QWidget *w : {static_cast<QWidget *>(m_segmentsIn), static_cast<QWidget *>(m_firstDimension),
                           static_cast<QWidget *>(m_segmentEdit), m_segmentUpDown})
            w->setEnabled(fold);
        // The edit shows the restored fold only for the fold type and a fold that was set.
        if (fold && FoldWidth > 0)
            m_segmentEdit->setText(QString::number(FoldWidth));
    }
    m_drawnWidth = m_drawnHeight = -1; // new titles and ranges at the next redraw
    // No size is drawn until the refill has filled the cache and RedrawDisplay reads it again.
    m_width = m_height = 0;
    host()->refreshAfterSelectionChange();
}

// ---------------------------------------------------------------------------------------------
// View options

void TImageDisplay::setLegendShown(bool shown)
{
    // Returning here keeps the scale from being added to the layout a second time.
    if (m_scale->visible() == shown)
        return;
    m_scale->setVisible(shown);
    // Hidden, the scale gives its room back to the chart.
    if (shown)
        m_chart->plotLayout()->addElement(0, 1, m_scale);
    else
        m_chart->plotLayout()->take(m_scale);
    // simplify drops the empty column left when the scale is taken out.
    m_chart->plotLayout()->simplify();
    m_chart->replot();
}

void TImageDisplay::ThreeDCheckBoxClick()
{
    // The rotation and elevation bars only act in 3-D, so they are enabled together with it.
    const bool on = m_threeD->isChecked();
    for (QWidget *w : {static_cast<QWidget *>(m_rotation), static_cast<QWidget *>(m_elevation),
                       static_cast<QWidget *>(m_rotationLabel), static_cast<QWidget *>(m_elevationLabel)})
        w->setEnabled(on);
    {
        // Reset with signals blocked, so viewChanged does not run twice; applyCamera below applies
        // both at once.
        const QSignalBlocker a(m_rotation), b(m_elevation);
        m_rotation->setValue(on ? 320 : 360);
        m_elevation->setValue(on ? 320 : 270);
    }
    // The 2-D colour scale is hidden in 3-D.
    setLegendShown(!on);
    if (on) {
        ensureSurface();
        // The page shown is either the surface or the label explaining why OpenGL is missing.
        m_views->setCurrentWidget(m_surfacePage);
        drawSurface();
    } else {
        m_views->setCurrentWidget(m_chart);
        // The map was left out of redraws while 3-D was shown.
        if (m_mapStale)
            RedrawDisplay();
    }
    applyCamera();
}

// A context and an off-screen surface are created only to test that a context can be made current;
// both are released on return.
bool TImageDisplay::openGlAvailable()
{
    QOpenGLContext context;
    if (!context.create())
        return false;
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    const bool ok = surface.isValid() && context.makeCurrent(&surface);
    if (ok)
        context.doneCurrent();
    return ok;
}

void TImageDisplay::ensureSurface()
{
    // Runs once: after a failure the label page stays and is not retried, and m_view3d stays null
    // so every surface call returns early.
    if (m_surfacePage != nullptr)
        return;
    QString failure;
    if (!openGlAvailable()) {
        failure = QStringLiteral("The 3-D view needs OpenGL, which is not available here.");
    } else {
        m_view3d = makeSurfaceView3D(QString::fromLatin1(kValueTitle), failure);
        if (m_view3d == nullptr)
            failure = QStringLiteral("The 3-D view could not be loaded: %1").arg(failure);
    }
    if (m_view3d == nullptr) {
        auto *label = new QLabel(failure, m_views);
        label->setObjectName(QStringLiteral("NoOpenGlLabel"));
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        m_surfacePage = label;
        m_views->addWidget(m_surfacePage);
        return;
    }
    // Drawn off screen into a plain widget: a native window inside the document area would leave
    // stale patches over the other windows.
    auto *view = new QLabel(m_views);
    view->setObjectName(QStringLiteral("SurfaceView"));
    view->setAlignment(Qt::AlignCenter);
    view->setMinimumSize(1, 1);
    // Ignored size policy keeps the rendered pixmap from forcing the window's size.
    view->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    view->installEventFilter(this);
    m_surfacePage = view;
    m_views->addWidget(m_surfacePage);
    // A single-shot zero-interval timer merges several requests made in one pass of the event loop
    // into one render.
    m_renderTimer = new QTimer(this);
    m_renderTimer->setSingleShot(true);
    m_renderTimer->setInterval(0);
    connect(m_renderTimer, &QTimer::timeout, this, &TImageDisplay::renderSurface);
    // Now that the view exists it gets the palette's bands.
    applyPalette();
}

void TImageDisplay::scheduleSurfaceRender()
{
    // Nothing is rendered while the 2-D chart is shown.
    if (m_renderTimer != nullptr && m_threeD->isChecked())
        m_renderTimer->start();
}

void TImageDisplay::renderSurface()
{
    auto *view = qobject_cast<QLabel *>(m_surfacePage);
    if (m_view3d == nullptr || view == nullptr || !m_threeD->isChecked())
        return;
    // Rendered at device pixels: a 400x300 view at ratio 2 gets an 800x600 image shown at 400x300.
    const qreal ratio = view->devicePixelRatioF();
    QImage picture = m_view3d->render(view->size() * ratio);
    picture.setDevicePixelRatio(ratio);
    view->setPixmap(QPixmap::fromImage(picture));
}

bool TImageDisplay::eventFilter(QObject *watched, QEvent *event)
{
    // Only the surface page is handled here; every other object goes to the base filter.
    if (watched != m_surfacePage || m_view3d == nullptr)
        return TMDIChild::eventFilter(watched, event);
    // Dragging turns the view through the rotation and elevation bars; the wheel zooms.
    switch (event->type()) {
    case QEvent::Resize:
        // After a resize the event still goes on to the base filter.
        scheduleSurfaceRender();
        break;
    case QEvent::MouseButtonPress:
        m_dragFrom = static_cast<QMouseEvent *>(event)->position().toPoint();
        return true;
    case QEvent::MouseMove: {
        auto *e = static_cast<QMouseEvent *>(event);
        if (!(e->buttons() & Qt::LeftButton))
            break;
        const QPoint at = e->position().toPoint(), delta = at - m_dragFrom;
        m_dragFrom = at;
        // Two pixels of drag move a bar by one unit: 10 pixels right lower rotation by 5. The bars
        // clamp to their ranges, and their valueChanged reaches applyCamera.
        m_rotation->setValue(m_rotation->value() - delta.x() / 2);
        m_elevation->setValue(m_elevation->value() + delta.y() / 2);
        return true;
    }
    case QEvent::Wheel:
        // One wheel notch, 120 units of angle delta, raises zoom by 10.
        m_zoom->setValue(m_zoom->value() + static_cast<QWheelEvent *>(event)->angleDelta().y() / 12);
        return true;
    default:
        break;
    }
    return TMDIChild::eventFilter(watched, event);
}

void TImageDisplay::drawSurface()
{
    if (m_view3d == nullptr)
        return;
    const TDataCache &c = host()->cache();
    // The grid is built from the cached image, limited to kSurfaceMaxCells in each direction.
    const SurfaceGrid g = surfaceGrid(c.ImageZ.data(), m_width, m_height, kSurfaceMaxCells, kSurfaceMaxCells);
    const ImageTypeInfo &type = imageTypes()[size_t(std::clamp(V.ImageType, 0, kImageTypeCount - 1))];
    m_view3d->setGrid(g, QString::fromLatin1(type.BottomTitle), QString::fromLatin1(type.DepthTitle));
    // The palette is reapplied so the surface's bands match the current range.
    applyPalette();
    scheduleSurfaceRender();
}

void TImageDisplay::applyCamera()
{
    if (m_view3d == nullptr)
        return;
    // Rotation 360 and elevation 270 look straight down on the image; 320/320 obliquely.
    m_view3d->setView(float(m_rotation->value() - 360), float(360 - m_elevation->value()),
                      float(m_zoom->value()), 3.0 / m_depth->value(), m_invertX->isChecked(),
                      m_invertZ->isChecked(), m_gridLines->isChecked());
    // A new picture is rendered only while the 3-D view is shown.
    scheduleSurfaceRender();
}

} // namespace corvix
