// SPDX-License-Identifier: GPL-3.0-or-later
// The image a painter draws into, for charts that copy finished pixels straight into the window
// instead of through the painter: the painter hands large copies to a pool of threads, and
// starting and joining them costs more than the copies.
#pragma once

#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QPoint>
#include <QTransform>

namespace corvix {

struct WindowImage
{
    QImage *Image = nullptr; // null: draw through the painter
    QPoint Shift;            // where widget coordinates land in the image
};

// The painter's target when it is a plain 32-bit image (RGB32 or premultiplied ARGB32) at device
// pixel ratio 1, drawn at a whole-pixel offset; anything else (a printer, a picture, a scaled or
// fractional transform) gets no image.
inline WindowImage windowImageOf(QPainter &painter)
{
    QPaintEngine *engine = painter.paintEngine();
    QPaintDevice *device = engine ? engine->paintDevice() : nullptr;
    if (!device || device->devType() != QInternal::Image)
        return {};
    auto *image = static_cast<QImage *>(device);
    const QTransform &t = painter.deviceTransform();
    const QPoint shift(int(t.dx()), int(t.dy()));
    if (t.type() > QTransform::TxTranslate || t.dx() != double(shift.x()) || t.dy() != double(shift.y()) ||
        image->devicePixelRatio() != 1.0 ||
        (image->format() != QImage::Format_RGB32 && image->format() != QImage::Format_ARGB32_Premultiplied))
        return {};
    return {image, shift};
}

} // namespace corvix
