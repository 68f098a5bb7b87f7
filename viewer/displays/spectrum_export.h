// SPDX-License-Identifier: GPL-3.0-or-later
// The text exports of the mass spectrum display: spectra (raw channels, combined, average) and
// the stick spectrum.
#pragma once

#include "data_cache.h"
#include "viewer_globals.h"

#include <string>
#include <vector>

namespace corvix {

struct ExportTrace
{
    std::string Title;
    const std::vector<double> *Y = nullptr;
};

// Proposed-name suffixes: "_<title>..._S<seg>_B<buf>_W<write>" and "_S<seg>_B<buf>_W<write>".
std::string spectrumExportSuffix(const TViewerGlobals &v, const std::vector<ExportTrace> &traces);
std::string stickExportSuffix(const TViewerGlobals &v);

// The files' bytes. A trace with fewer samples than NbrSamples leaves its cells empty beyond its
// end.
std::string spectrumExportText(const TViewerGlobals &v, const std::string &dataSource, bool useAvgSettings,
                               const std::vector<ExportTrace> &traces);
std::string stickExportText(const TViewerGlobals &v, const TDataCache &cache, const std::string &dataSource,
                            bool useAvgSettings);

} // namespace corvix
