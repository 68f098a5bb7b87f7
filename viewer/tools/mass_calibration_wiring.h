// SPDX-License-Identifier: GPL-3.0-or-later
// The mass calibration dialog in the main window: its Window menu item and the "Set" button of
// the spectrum display open it modally over the main window's calibration points.
#pragma once

#include "mass_calibration_dialog.h"

namespace corvix {

class TMainForm;

// The dialog's view of the main window: the file source's calibration points, the open file,
// the recorder through the acquisition library.
class MainFormMassCalibHost : public MassCalibHost
{
  public:
    explicit MainFormMassCalibHost(TMainForm &form) : m_form(form) {}

    std::vector<TMassCalibPoint> &points() override;
    std::string dataFileName() const override;
    bool fileDataValid() const override;
    bool recorderRunning() override;
    int setRecorderCalibration(int32_t mode, const PointArrays &points) override;
    void reloadDataFile(const std::string &path) override;
    void rebuildProfileComboBoxes() override;
    void refreshAll() override;
    int recreatePeakData(const std::string &path) override;

  private:
    TMainForm &m_form;
    // Without a file source the points live here, for the life of the window.
    std::vector<TMassCalibPoint> m_points;
};

void registerMassCalibration(TMainForm &form);

} // namespace corvix
