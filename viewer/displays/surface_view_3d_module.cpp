// SPDX-License-Identifier: GPL-3.0-or-later
// The module behind surface_view_3d.h: the only code that calls Qt DataVisualization.
#include "surface_view_3d.h"

#include <QtDataVisualization/Q3DCamera>
#include <QtDataVisualization/Q3DScene>
#include <QtDataVisualization/Q3DSurface>
#include <QtDataVisualization/QSurface3DSeries>
#include <QtDataVisualization/QSurfaceDataProxy>
#include <QtDataVisualization/QValue3DAxis>

namespace corvix {

namespace {

// Implements the display's surface with one Q3DSurface holding a single series. Only the owner's
// calls change the camera, axes and data.
class DataVisSurface final : public SurfaceView3D
{
  public:
    explicit DataVisSurface(const QString &valueTitle)
    {
        m_surface.setObjectName(QStringLiteral("Surface4"));
        m_series = new QSurface3DSeries; // owned by the surface
        m_series->setName(QStringLiteral("Series1"));
        m_series->setColorStyle(Q3DTheme::ColorStyleRangeGradient);
        m_series->setFlatShadingEnabled(true);
        m_surface.addSeries(m_series);
        m_surface.axisY()->setTitle(valueTitle);
        // All three axes show titles: the value axis gets its title here, the other two in
        // setGrid.
        for (QValue3DAxis *axis : {m_surface.axisX(), m_surface.axisY(), m_surface.axisZ()})
            axis->setTitleVisible(true);
        // Shadows are switched off.
        m_surface.setShadowQuality(QAbstract3DGraph::ShadowQualityNone);
    }

    Q3DSurface *surface() override { return &m_surface; }
    QSurface3DSeries *series() override { return m_series; }

    void setBands(const QLinearGradient &bands, float lo, float hi) override
    {
        m_series->setBaseGradient(bands);
        m_surface.axisY()->setRange(lo, hi);
    }

    void setGrid(const SurfaceGrid &g, const QString &bottomTitle, const QString &depthTitle) override
    {
        // Row r lies at depth Depth[r], column c at X[c], and the height comes from Z in row-major
        // order. With 4 columns, row 2 and column 1 read Z[9]. resetArray takes ownership of the
        // new array.
        auto *rows = new QSurfaceDataArray;
        // Rows and Columns are cast to int, so they must fit in int.
        rows->reserve(int(g.Rows));
        for (int64_t r = 0; r < g.Rows; ++r) {
            auto *line = new QSurfaceDataRow(int(g.Columns));
            for (int64_t col = 0; col < g.Columns; ++col)
                (*line)[int(col)].setPosition(QVector3D(float(g.X[size_t(col)]),
                                                        float(g.Z[size_t(r * g.Columns + col)]),
                                                        float(g.Depth[size_t(r)])));
            rows->append(line);
        }
        m_series->dataProxy()->resetArray(rows);
        m_surface.axisX()->setTitle(bottomTitle);
        m_surface.axisZ()->setTitle(depthTitle);
    }

    void setView(float rotation, float elevation, float zoom, double aspectRatio, bool invertX, bool invertZ,
                 bool wireframe) override
    {
        // Rotation and elevation are in degrees, zoom in percent.
        m_surface.scene()->activeCamera()->setCameraPosition(rotation, elevation, zoom);
        m_surface.setHorizontalAspectRatio(aspectRatio);
        m_surface.axisX()->setReversed(invertX);
        m_surface.axisZ()->setReversed(invertZ);
        // The wireframe option draws the grid lines over the surface.
        m_series->setDrawMode(wireframe ? QSurface3DSeries::DrawSurfaceAndWireframe
                                        : QSurface3DSeries::DrawSurface);
    }

    // 0 multisample samples, so the image is rendered without antialiasing.
    QImage render(const QSize &size) override { return m_surface.renderToImage(0, size); }

  private:
    Q3DSurface m_surface; // a window of its own, drawn off screen
    QSurface3DSeries *m_series = nullptr;
};

} // namespace

} // namespace corvix

// extern "C" keeps the name unmangled so QLibrary::resolve can find it by its plain name. The
// caller owns the returned object.
extern "C" Q_DECL_EXPORT corvix::SurfaceView3D *corvixMakeSurfaceView3D(const QString &valueTitle)
{
    return new corvix::DataVisSurface(valueTitle);
}
