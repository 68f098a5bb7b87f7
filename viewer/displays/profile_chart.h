// SPDX-License-Identifier: GPL-3.0-or-later
// The chart of the profile displays. A refresh usually changes only what lies inside the plot
// rectangle (new profile values, a moved cursor line) while the axes, their tick labels and the
// layout stay as they were. The chart is painted straight onto the window (no buffer to clear and
// copy), and such a redraw repaints only the plot rectangle. Replots started by the chart itself
// (drags, zooms, resizes, the export dialog) show the chart's own buffers until the next redraw.
// What lies under the profiles (background, grid) and over them (axis lines and ticks) within the
// plot rectangle is kept as two images while the frame stays the same, so repainting a part of
// the rectangle copies those and draws only the profiles and items.
#pragma once

#include <QImage>
#include <QLocale>
#include <QRegion>
#include <QVector>
#include <qcustomplot.h>
#include <utility>
#include <vector>

namespace corvix {

// An element of a profile chart that writes its pixels straight into the window's image when only
// footprints are repainted, without a painter: the profiles and the cursor lines. It must write
// the pixels its drawing through a painter gives.
class StraightPixels
{
  public:
    virtual ~StraightPixels() = default;
    // Whether it would draw now as drawStraight() does (else it is drawn through a painter).
    virtual bool canDrawStraight() const = 0;
    // Draws into the image, the chart's pixel (0, 0) at `shift` in it, within `clip` (the image's
    // coordinates, within the image).
    virtual void drawStraight(QImage &image, const QPoint &shift, const QRect &clip) const = 0;
};

// The element as StraightPixels, or null when it is none.
const StraightPixels *straightPixelsOf(const QCPLayerable *element);

class ProfileChart : public QCustomPlot
{
  public:
    explicit ProfileChart(QWidget *parent = nullptr);
    ~ProfileChart() override;

    // Draws the chart once the events of the moment are handled (several calls, one drawing).
    void redraw();
    // Draws the chart now and repaints what changed.
    void redrawNow();
    // What the last redraw repainted: 0 nothing (no change), 1 boxes of changed profiles and
    // lines, 2 the plot rectangle, 3 the whole chart.
    int lastRedrawExtent() const { return m_lastExtent; }
    // Whether the last paint wrote the footprints without a painter (for tests).
    bool paintedStraight() const { return m_paintedStraight; }

  protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void updateLayout() override;

  private:
    // What decides the pixels outside the plot rectangle: the layout and every axis.
    struct FrameKey
    {
        QSize Size;
        QRect Outer, Inner;
        QVector<double> Numbers;
        QVector<QString> Texts;
        QVector<QFont> Fonts;
        bool operator==(const FrameKey &o) const
        {
            return Size == o.Size && Outer == o.Outer && Inner == o.Inner && Numbers == o.Numbers &&
                   Texts == o.Texts && Fonts == o.Fonts;
        }
    };
    FrameKey frameKey() const;
    // What the layout and the frame are made from (sizes, ranges, tickers, texts, fonts, pens):
    // while it stays, laying the chart out again gives the same rectangles and ticks.
    struct LayoutKey
    {
        QSize Size;
        std::vector<double> Numbers;
        QVector<QString> Texts;
        QVector<QFont> Fonts;
        std::vector<QPen> Pens;
        QLocale Locale;
    };
    // Makes k the key of the chart as it is now; true when it was that already.
    bool updateLayoutKey(LayoutKey &k) const;
    // What the plot rectangle shows, per plottable and item (in drawing-list order): a hash of
    // what decides its pixels and, for a profile or a vertical line, the pixels it covers as a
    // bounding box and as a few smaller boxes along it (its footprint).
    enum class ElementKind : char { Hidden, Box, Other };
    struct ContentEntry
    {
        const QCPLayerable *Element;
        quint64 Hash;
        QRect Box;
        int PieceStart, PieceEnd; // its footprint: Pieces[PieceStart, PieceEnd)
        ElementKind Kind;
    };
    struct ContentKey
    {
        std::vector<ContentEntry> Entries;
        std::vector<QRect> Pieces;
        void clear();
    };
    // Fills k (its storage is reused from one redraw to the next).
    void contentKey(ContentKey &k) const;
    // The part of the plot rectangle to repaint after a content change: empty when nothing shown
    // changed, the boxes of the profiles and lines that changed (before and after), else the
    // whole rectangle.
    QRegion changedRegion(const ContentKey &now) const;
    // Plans a repaint of only the footprints of what changed, before and after, drawn whole, and
    // of the boxes where anything else shown crosses them, drawn within those (so the painter
    // clips to rectangles only). False when something shown has no footprint (a text, a legend, a kind of
    // plottable not followed): the caller repaints the changed boxes with the painter's clip.
    bool planFootprintRepaint(const ContentKey &now);

    // The layers as the frame images split them: [0, Under) under the profiles, [Under, Over)
    // drawn at every paint, [Over, count) over them. Only layers holding nothing but the frame
    // (axis rectangle, grids, axes, a hidden legend, an idle selection rectangle) are imaged.
    struct LayerSplit
    {
        int Under = 0, Over = 0, Count = 0;
        bool operator==(const LayerSplit &o) const
        {
            return Under == o.Under && Over == o.Over && Count == o.Count;
        }
    };
    LayerSplit layerSplit() const;
    // Draws the layers [from, to) only.
    void drawLayers(QCPPainter *painter, int from, int to);
    // Makes the frame images for the current frame, when they are not those already.
    void updateFrameImages(const QImage::Format format);
    // Paints the region (within the frame images' rectangle) from the images and the live layers.
    void paintWithFrameImages(QCPPainter &painter, const QRegion &region);
    // Paints the planned footprints straight into the window's image (the chart's pixel (0, 0)
    // at `shift` in it), the elements through the painter, or straight when there is none (all
    // must then be StraightPixels that can); false (nothing painted) when it cannot (then the
    // caller paints the region the usual way).
    bool paintFootprints(QImage *window, QPoint shift, QCPPainter *painter);
    // The planned footprints without a painter, when every element to draw can be drawn straight.
    bool paintFootprintsStraight();

    bool m_direct = false; // painted directly; false after a replot of the chart's own (buffers)
    bool m_paintedStraight = false;
    bool m_queued = false;
    bool m_layoutDone = false; // the layout is fresh: the drawing may skip it
    int m_lastExtent = 3;
    bool m_partial = false;     // a repaint of the plot rectangle whose frame is m_key
    bool m_layoutValid = false; // the chart was laid out from m_layoutKey, and m_key is its frame
    LayoutKey m_layoutKey;
    // The chart's axis rectangle when it has only one, as of the last redraw.
    QCPAxisRect *m_rect = nullptr;
    int m_rectCount = 0;
    FrameKey m_key;
    ContentKey m_content, m_nextContent;
    // A planned repaint of footprints: the boxes to restore and lay the frame over, their bounding
    // rectangle (what is repainted), and the elements drawn in it, whole or within a box.
    bool m_footprints = false;
    // The window's image had no alpha at the last paint: Qt leaves what a repaint does not write.
    bool m_opaqueWindow = false;
    std::vector<QRect> m_footprintBoxes;
    // Per box: whether the image under the profiles is copied into it (the old pixels of what
    // changed and the crossings), or only drawn and laid over (where something comes anew).
    std::vector<char> m_footprintRestore;
    QRect m_footprintBound;
    std::vector<std::pair<const QCPLayerable *, QRect>> m_footprintDrawn;
    // The plan's own per element records, kept from one plan to the next for their storage.
    std::vector<char> m_planDrawn;
    std::vector<int> m_planDrawnAt;
    std::vector<size_t> m_planScanned;
    // Frame images: for the frame m_imageKey, the split m_imageSplit and the rectangle m_imageRect.
    bool m_imagesValid = false;
    FrameKey m_imageKey;
    LayerSplit m_imageSplit;
    QRect m_imageRect;
    QImage m_under, m_over;
    // Per row of m_under: the first row of it that holds the same pixels.
    std::vector<int> m_underRowOf;
    QRegion m_overArea; // where m_over is not transparent (in tiles)
    // Tiles of m_over holding any pixel, summed: entry (row, column) of the (m_overTileColumns + 1)
    // to a row counts those in the tile rows above row and tile columns left of column.
    std::vector<int> m_overTileSums;
    int m_overTileColumns = 0;
    // Runs of columns of m_over holding pixels, per row of it: row y has
    // m_overRuns[m_overRowStart[y], m_overRowStart[y + 1]) (in m_over's coordinates, end excluded).
    std::vector<int> m_overRowStart;
    std::vector<std::pair<int, int>> m_overRuns;
    bool m_overOpaque = false; // m_over's pixels are all opaque or transparent
};

} // namespace corvix
