// SPDX-License-Identifier: GPL-3.0-or-later
// What the spectrum export dialogs (ANDI/MS, mzML) share: the "Data selection" group (all
// spectra, the selected segment of every buf and write, the averaged segment, or every segment of
// the selected bufs and writes, with the positions the choices need) and the job's file counts and
// viewer values as the dialog opens.
#pragma once

#include "andi_export.h"

#include <QGroupBox>
#include <string>

class QRadioButton;
class QSpinBox;
struct TH5Descriptor;
namespace corvix {

class ExportSelectionBox : public QGroupBox
{
  public:
    explicit ExportSelectionBox(QWidget *parent);

    // Counts and ranges from the file's descriptor, positions from the viewer's selection; the
    // first choice is ticked.
    void setFile(const TH5Descriptor &d, int32_t segment, int32_t buf, int32_t write);
    // Selection, segment, buf and write of the job from the ticked choice and the positions.
    void fillJob(SpectrumExportJob &job) const;
    AndiSelection selection() const;
    int32_t segment() const;
    int32_t buf() const;
    int32_t write() const;

  private:
    // Only the positions the ticked choice uses can be edited.
    void updatePositions();

    QRadioButton *m_choice[4];
    QSpinBox *m_segment, *m_buf, *m_write;
};

// The counts of the data file at path and the viewer's peak masses, calibration and timing, as
// the job takes them when its dialog opens.
void takeFileAndViewer(SpectrumExportJob &job, const std::string &path, const TH5Descriptor &d);

} // namespace corvix
