// SPDX-License-Identifier: GPL-3.0-or-later
// The image window's 3-D view on an X server with OpenGL (Xvfb with Mesa): the surface's points,
// the reduction of a large image, the camera and view options, and a rendered picture. Skipped
// with a message where no OpenGL context can be made.
#include "image_display.h"
#include "image_test_host.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QtDataVisualization/Q3DCamera>
#include <QtDataVisualization/Q3DScene>
#include <QtDataVisualization/Q3DSurface>
#include <QtDataVisualization/QSurface3DSeries>
#include <QtDataVisualization/QSurfaceDataProxy>
#include <QtDataVisualization/QValue3DAxis>
#include <gtest/gtest.h>
#include <set>

using namespace corvix;
using namespace corvix::test;

namespace {

// Starts each test with a visible image window on a test host, and reaches its controls by object
// name.
class ImageSurfaceTest : public ::testing::Test
{
  protected:
    // Lives longer than d, since members are destroyed in reverse order, so the display's pointer
    // to its host stays valid until the display is gone.
    ImageHost host;
    std::unique_ptr<NotingImageDisplay> d;

    void SetUp() override
    {
        // Skipping here comes before the globals are reset and the window is built, so a machine
        // without OpenGL never creates a display.
        if (!TImageDisplay::openGlAvailable())
            GTEST_SKIP() << "no OpenGL context on this display; the 3-D view is not tested";
        // Resets the viewer globals so that view options left by one test do not carry into the
        // next.
        V = TViewerGlobals{};
        d = std::make_unique<NotingImageDisplay>(&host);
        host.display = d.get();
        d->resize(900, 600);
        d->show();
        // Lets the resize and show take effect before the test reads sizes or renders.
        QCoreApplication::processEvents();
    }
    // Clears the host's pointer before the fixture's members destroy the display.
    void TearDown() override { host.display = nullptr; }

    // Returns null when no child has that name, and the callers dereference the result without a
    // check.
    template <class T> T *control(const char *name) { return d->findChild<T *>(QString::fromLatin1(name)); }
    void show3D()
    {
        control<QCheckBox>("ThreeDCheckBox")->click();
        // A failed ASSERT here returns only from this helper, which is why each caller wraps it in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_NE(d->surface(), nullptr);
    }
};

} // namespace

TEST_F(ImageSurfaceTest, SmallImagesAreDrawnPointForPoint)
{
    fillRamp(host.m_cache, 3, 2);
    d->RedrawDisplay();
    ASSERT_NO_FATAL_FAILURE(show3D());
    const QSurfaceDataProxy *proxy = d->surfaceSeries()->dataProxy();
    ASSERT_EQ(proxy->rowCount(), 2);
    ASSERT_EQ(proxy->columnCount(), 3);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) {
            const QVector3D p = proxy->itemAt(r, c)->position();
            // The ramp puts column + 1 on x, row * 10 + column as the value on y, and row + 1 on
            // z; for row 1, column 2 that is (3, 12, 2).
            EXPECT_EQ(p, QVector3D(float(c + 1), float(r * 10 + c), float(r + 1))) << r << "," << c;
        }
    EXPECT_EQ(d->surface()->axisY()->min(), 0.0f);
    // 12 is the largest ramp value, at row 1, column 2.
    EXPECT_EQ(d->surface()->axisY()->max(), 12.0f);
    EXPECT_EQ(d->surface()->axisY()->title(), QStringLiteral("ions/extr."));
    EXPECT_EQ(d->surface()->axisX()->title(), QStringLiteral("Peak"));

    // A redraw takes the new data: the cache's arrays are not kept.
    host.m_cache.ImageZ.assign(6, 5.0);
    d->RedrawDisplay();
    EXPECT_EQ(d->surfaceSeries()->dataProxy()->itemAt(1, 2)->y(), 5.0f);

    // The picture shows more than the background.
    const QImage picture = d->surface()->renderToImage(0, QSize(320, 240));
    ASSERT_FALSE(picture.isNull());
    // Every fourth pixel of the 320 x 240 picture is sampled, 80 x 60 points, and more than 10
    // distinct colours means the picture is more than a flat background.
    std::set<QRgb> colours;
    for (int y = 0; y < picture.height(); y += 4)
        for (int x = 0; x < picture.width(); x += 4)
            colours.insert(picture.pixel(x, y));
    EXPECT_GT(colours.size(), 10u);

    // The window shows the surface drawn off screen.
    QCoreApplication::processEvents();
    auto *view = d->findChild<QLabel *>(QStringLiteral("SurfaceView"));
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(view->pixmap().isNull());
    // Measured in device-independent pixels, so the drawn picture fills the label whatever the
    // device pixel ratio is.
    EXPECT_EQ(view->pixmap().deviceIndependentSize().toSize(), view->size());
}

TEST_F(ImageSurfaceTest, TenMillionPixelsAreReducedForTheSurface)
{
    fillRamp(host.m_cache, 4000, 2500);
    d->RedrawDisplay();
    ASSERT_NO_FATAL_FAILURE(show3D());
    const QSurfaceDataProxy *proxy = d->surfaceSeries()->dataProxy();
    EXPECT_LE(proxy->rowCount(), int(TImageDisplay::kSurfaceMaxCells));
    EXPECT_LE(proxy->columnCount(), int(TImageDisplay::kSurfaceMaxCells));
    // The reduction still leaves more than a single row.
    EXPECT_GE(proxy->rowCount(), 2);
    // The last cell averages the image's last block: rows 2490..2499, columns 3984..3999.
    const QVector3D last = proxy->itemAt(proxy->rowCount() - 1, proxy->columnCount() - 1)->position();
    // The ramp is linear, so a block's mean value is row mean * 10 + column mean: 2494.5 * 10 +
    // 3991.5.
    EXPECT_FLOAT_EQ(last.y(), 2494.5f * 10 + 3991.5f);
    EXPECT_FLOAT_EQ(last.x(), 3992.5f);
    EXPECT_FLOAT_EQ(last.z(), 2495.5f);
}

TEST_F(ImageSurfaceTest, BarsAndBoxesMoveTheView)
{
    fillRamp(host.m_cache, 5, 4);
    d->RedrawDisplay();
    ASSERT_NO_FATAL_FAILURE(show3D());
    Q3DCamera *camera = d->surface()->scene()->activeCamera();
    // Ticking "3D" turns the view to 320 / 320.
    EXPECT_FLOAT_EQ(camera->xRotation(), -40.0f);
    EXPECT_FLOAT_EQ(camera->yRotation(), 40.0f);
    EXPECT_FLOAT_EQ(camera->zoomLevel(), 80.0f);
    control<QSlider>("ElevationTrackBar")->setValue(300);
    // Elevation 300 gives y rotation 60, and the initial 320 gave 40, so the rotation follows 360
    // minus the slider value.
    EXPECT_FLOAT_EQ(camera->yRotation(), 60.0f);
    control<QSlider>("ZoomTrackBar")->setValue(150);
    EXPECT_FLOAT_EQ(camera->zoomLevel(), 150.0f);
    control<QSlider>("DepthTrackBar")->setValue(6);
    EXPECT_DOUBLE_EQ(d->surface()->horizontalAspectRatio(), 0.5);
    control<QCheckBox>("InvertXCheckBox")->click();
    EXPECT_TRUE(d->surface()->axisX()->reversed());
    control<QCheckBox>("InvertZCheckBox")->click();
    EXPECT_TRUE(d->surface()->axisZ()->reversed());
    EXPECT_EQ(d->surfaceSeries()->drawMode(), QSurface3DSeries::DrawSurfaceAndWireframe);
    control<QCheckBox>("GridlinesCheckBox")->click();
    EXPECT_EQ(d->surfaceSeries()->drawMode(), QSurface3DSeries::DrawSurface);
    // Typed limits give the value axis its range.
    control<QLineEdit>("YminEdit")->setText(QStringLiteral("-5"));
    control<QLineEdit>("YmaxEdit")->setText(QStringLiteral("50"));
    d->RedrawDisplay();
    EXPECT_EQ(d->surface()->axisY()->min(), -5.0f);
    EXPECT_EQ(d->surface()->axisY()->max(), 50.0f);
    // Neither the view options nor the typed limits led the display to report a message.
    EXPECT_TRUE(d->messages.empty());
}
