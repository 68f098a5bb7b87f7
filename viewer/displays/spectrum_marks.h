// SPDX-License-Identifier: GPL-3.0-or-later
// The peak-border marks of the spectrum display: every peak's label centred above its border
// point, drawn as one chart item. Each label is laid out once and kept until its text or the
// font changes, so a redraw only places the ones in view.
#pragma once

#include <QFont>
#include <QStaticText>
#include <qcustomplot.h>
#include <vector>

namespace corvix {

class SpectrumMarks : public QCPAbstractItem
{
  public:
    explicit SpectrumMarks(QCustomPlot *plot);

    // Mark k stands at (keys[k], values[k]) in axis coordinates, with texts[k] (UTF-8). Labels
    // whose text is unchanged keep their layout.
    void setMarks(const std::vector<double> &keys, const std::vector<double> &values,
                  const std::vector<std::string> &texts);
    size_t count() const { return m_marks.size(); }
    QString text(size_t k) const { return m_marks[k].Text; }

    double selectTest(const QPointF &pos, bool onlySelectable, QVariant *details = nullptr) const override;

  protected:
    void draw(QCPPainter *painter) override;

  private:
    struct Mark
    {
        double Key = 0, Value = 0;
        QString Text;
        QStaticText Layout;
    };
    std::vector<Mark> m_marks;
    // The font the labels were laid out with.
    QFont m_font;
};

} // namespace corvix
