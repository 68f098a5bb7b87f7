// SPDX-License-Identifier: GPL-3.0-or-later
// The start-up peer: a bare main window with a menu bar, a tool bar, a document area and a status
// bar, reporting its first paint the way corvix-viewer does.
#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QMdiArea>
#include <QMenuBar>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <csignal>
#include <cstdio>

namespace {

class PeerWindow : public QMainWindow
{
  public:
    PeerWindow()
    {
        menuBar()->addMenu(QStringLiteral("&File"))->addAction(QStringLiteral("E&xit"));
        addToolBar(QStringLiteral("Tools"))->addAction(QStringLiteral("Open"));
        setCentralWidget(new QMdiArea(this));
        statusBar()->showMessage(QStringLiteral("ready"));
        resize(865, 572);
    }

  protected:
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::Paint && !m_painted) {
            m_painted = true;
            QTimer::singleShot(0, this, [] {
                std::fputs("peer: first paint\n", stderr);
                std::fflush(stderr);
            });
        }
        return QMainWindow::event(e);
    }

  private:
    bool m_painted = false;
};

} // namespace

int main(int argc, char **argv)
{
    std::signal(SIGTERM, [](int) { std::_Exit(0); });
    QApplication app(argc, argv);
    PeerWindow w;
    w.show();
    return QApplication::exec();
}
