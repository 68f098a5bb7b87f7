// SPDX-License-Identifier: GPL-3.0-or-later
#include "export_selection_box.h"

#include "datafile.h"
#include "viewer_globals.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QLabel>
#include <QRadioButton>
#include <QSpinBox>
#include <algorithm>
#include <iterator>

namespace corvix {

// Creates four choices in a button group with ids 0 to 3, which selection() turns into
// AndiSelection values. Three wrapping spin boxes sit beside the first three rows and stay
// disabled until a choice enables them.
ExportSelectionBox::ExportSelectionBox(QWidget *parent) : QGroupBox(QStringLiteral("Data selection"), parent)
{
    setObjectName(QStringLiteral("DataSelectionRadioGroup"));
    auto *grid = new QGridLayout(this);
    const char *names[] = {"AllRadioButton", "SelectedSegmentRadioButton", "AveragedSegmentRadioButton",
                           "SelectedBufsRadioButton"};
    auto *group = new QButtonGroup(this);
    for (int i = 0; i < 4; ++i) {
        m_choice[i] = new QRadioButton(this);
        m_choice[i]->setObjectName(QString::fromLatin1(names[i]));
        group->addButton(m_choice[i], i);
        grid->addWidget(m_choice[i], i, 0);
    }
    auto spin = [&](const char *name, const char *label, int row) {
        auto *s = new QSpinBox(this);
        s->setObjectName(QString::fromLatin1(name));
        s->setWrapping(true);
        s->setEnabled(false);
        grid->addWidget(s, row, 1);
        grid->addWidget(new QLabel(QString::fromLatin1(label), this), row, 2);
        return s;
    };
    m_segment = spin("SegEdit", "segment", 0);
    m_buf = spin("BufEdit", "buf", 1);
    m_write = spin("WriteEdit", "write", 2);
    // Every click re-evaluates which positions can be edited.
    connect(group, &QButtonGroup::idClicked, this, [this] { updatePositions(); });
}

void ExportSelectionBox::setFile(const TH5Descriptor &d, int32_t segment, int32_t buf, int32_t write)
{
    // max(0, n-1) keeps each range valid when a count is 0: the range then becomes 0 to 0.
    m_segment->setRange(0, std::max(0, d.NbrSegments - 1));
    m_buf->setRange(0, std::max(0, d.NbrBufs - 1));
    m_write->setRange(0, std::max(0, d.NbrWrites - 1));
    // The values are set after the ranges, so a viewer position outside the file's range is
    // clamped by the spin box.
    m_segment->setValue(segment);
    m_buf->setValue(buf);
    m_write->setValue(write);
    // The counts are multiplied in 64 bits, so products of large int32 counts do not overflow. For
    // example, 100 segments, 50 bufs and 1000 writes give 5000000 spectra for "all".
    const uint64_t s = uint64_t(std::max(0, d.NbrSegments)), b = uint64_t(std::max(0, d.NbrBufs)),
                   w = uint64_t(std::max(0, d.NbrWrites));
    m_choice[0]->setText(QStringLiteral("all (%1 spectra)").arg(s * b * w));
    // Choices 1 and 2 are labelled with the segment count, and choice 3 with bufs times writes.
    m_choice[1]->setText(QStringLiteral("selected segment (%1 spectra)").arg(s));
    m_choice[2]->setText(QStringLiteral("averaged segment (%1 spectra)").arg(s));
    m_choice[3]->setText(QStringLiteral("selected bufs/writes (%1 spectra)").arg(b * w));
    // Each new file starts from "all".
    m_choice[0]->setChecked(true);
    updatePositions();
}

void ExportSelectionBox::fillJob(SpectrumExportJob &job) const
{
    // All three positions are copied into the job, whichever choice is ticked.
    job.Selection = selection();
    job.Segment = segment();
    job.Buf = buf();
    job.Write = write();
}

AndiSelection ExportSelectionBox::selection() const
{
    // The index of the ticked button is the enum value. If no button is ticked, the result is All.
    for (int i = 0; i < 4; ++i)
        if (m_choice[i]->isChecked())
            return AndiSelection(i);
    return AndiSelection::All;
}

int32_t ExportSelectionBox::segment() const
{
    return m_segment->value();
}

int32_t ExportSelectionBox::buf() const
{
    return m_buf->value();
}

int32_t ExportSelectionBox::write() const
{
    return m_write->value();
}

void ExportSelectionBox::updatePositions()
{
    // This is called from setFile and on every click, so the enabled spin boxes always follow the
    // ticked choice.
    m_segment->setEnabled(m_choice[3]->isChecked());
    m_buf->setEnabled(m_choice[1]->isChecked());
    m_write->setEnabled(m_choice[1]->isChecked());
}

// The values are copied into the job, so changes made in the viewer after the dialog opened do not
// reach it.
void takeFileAndViewer(SpectrumExportJob &job, const std::string &path, const TH5Descriptor &d)
{
    job.DataFile = path;
    job.Peaks = d.NbrPeaks;
    job.Samples = d.NbrSamples;
    job.Segments = d.NbrSegments;
    job.Bufs = d.NbrBufs;
    job.Writes = d.NbrWrites;
    // The list is cleared first, so a job filled twice does not carry its peak masses twice.
    job.PeakMasses.clear();
    for (const TPeakPar &p : V.PeakList)
        job.PeakMasses.push_back(p.Mass);
    job.Calib.Mode = V.MassCalibMode;
    // The whole of V.MassCalibParams is copied into Calib.Params.
    std::copy(std::begin(V.MassCalibParams), std::end(V.MassCalibParams), job.Calib.Params);
    job.NbrWaveforms = V.NbrWaveforms;
    job.NbrBlocks = V.NbrBlocks;
    job.NbrMemories = V.NbrMemories;
    job.TofPeriodNs = V.TofPeriod;
}

} // namespace corvix
