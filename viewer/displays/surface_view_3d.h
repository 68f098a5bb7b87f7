// SPDX-License-Identifier: GPL-3.0-or-later
// The image display's 3-D surface, built into a module of its own (corvix_surface3d) that is
// loaded when the 3-D view is first opened: Qt DataVisualization, and with it Qt Quick, QML and
// OpenGL, then stay out of the start of the program.
#pragma once

#include "image_rules.h"

#include <QImage>
#include <QLinearGradient>
#include <QSize>
#include <QString>
#include <memory>

class Q3DSurface;
class QSurface3DSeries;

namespace corvix {

class SurfaceView3D
{
  public:
    virtual ~SurfaceView3D() = default;
    virtual Q3DSurface *surface() = 0;
    virtual QSurface3DSeries *series() = 0;
    // Colour bands of the palette over [lo, hi] of the value axis.
    virtual void setBands(const QLinearGradient &bands, float lo, float hi) = 0;
    virtual void setGrid(const SurfaceGrid &grid, const QString &bottomTitle, const QString &depthTitle) = 0;
    // Camera (degrees, zoom in percent), the depth stretch and the axis and wireframe options.
    virtual void setView(float rotation, float elevation, float zoom, double aspectRatio, bool invertX,
                         bool invertZ, bool wireframe) = 0;
    // Drawn off screen at the given size in device pixels.
    virtual QImage render(const QSize &size) = 0;
};

// A new surface with the value axis titled valueTitle, from the module (loaded on the first call);
// null with the reason in `error` when the module cannot be loaded.
std::unique_ptr<SurfaceView3D> makeSurfaceView3D(const QString &valueTitle, QString &error);

} // namespace corvix

// The module's entry point.
extern "C" corvix::SurfaceView3D *corvixMakeSurfaceView3D(const QString &valueTitle);
