// SPDX-License-Identifier: GPL-3.0-or-later
// "Find" of the mass identification window, end to end (building blocks, filters, decomposition,
// labels and the result grid's model), against the bare VmDecomposeMass call with the same blocks
// and filters, in the same run: both warmed up once, then alternated; medians of wall and thread
// CPU time. The grid takes the texts of a row from the library when it paints that row; nothing
// is painted here.
//   bench_massid [CASE]   (CASE: the number of one case, 1-3, e.g. for a profiler)
#include "bench_display_host.h"
#include "mass_identification.h"
#include "spectrum_display.h"
#include "toollib.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <time.h>
#include <vector>

using namespace corvix;

namespace {

using Clock = std::chrono::steady_clock;

struct Case
{
    const char *name;
    double mOverQ;
    double tolerance;
    const char *elements; // selection string prefix
    bool isotopes;
};

// The CPU time of this thread in ms: on a shared machine it leaves out the time others ran.
double cpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    V = TViewerGlobals{};
    V.NbrSamples = 20000;
    V.SampleInterval = 1e-9f;
    V.MassCalibParams[0] = 1000;
    V.IdCharge = 1;
    TidFilter sulfur; // at most two S
    sulfur.Active = true;
    sulfur.MaxVal = 2;
    sulfur.Element1 = 15;
    V.IdFilters = {sulfur};
    BenchHost host;
    TSpectrumDisplay::setIdentifyWindowFactory(
        [](TSpectrumDisplay &d) -> QWidget * { return new TIdentifyMassForm(d); });
    TSpectrumDisplay display(&host);
    display.identifyButtonClick();
    auto *form = dynamic_cast<TIdentifyMassForm *>(display.identifyWindow());
    if (form == nullptr)
        return 1;

    const Case cases[] = {
        {"CHNOS 300.1 Th +-5 mTh", 300.1, 0.005, "XOOOOXXXOOOOOOOXO", false},
        {"CHNOS 450.2 Th +-0.2 Th", 450.2, 0.2, "XOOOOXXXOOOOOOOXO", false},
        {"CHNOS+13C/34S 600.3 Th +-0.5 Th", 600.3, 0.5, "XOOOOXXXOOOOOOOXO", true},
    };
    std::printf("%-34s %8s %12s %12s %7s %9s\n", "case", "results", "Find ms", "library ms", "ratio",
                "CPU ratio");
    const int only = argc > 1 ? std::atoi(argv[1]) : 0;
    for (const Case &c : cases) {
        if (only > 0 && &c - cases + 1 != only)
            continue;
        V.IdSelectedElements = std::string(c.elements) + std::string(100 - std::strlen(c.elements), 'O');
        form->setSelectedElements(selectionFromString(V.IdSelectedElements));
        form->findChild<QLineEdit *>("FitMassEdit")->setText(QString::number(c.mOverQ, 'f', 6));
        form->findChild<QLineEdit *>("MassToleranceEdit")->setText(QString::number(c.tolerance));
        form->findChild<QLineEdit *>("IsotopeThresholdEdit")->setText("4");
        V.IdIncludeIsotopes = c.isotopes;
        if (form->findChild<QCheckBox *>("IncludeIsotopeCheckBox")->isChecked() != c.isotopes)
            form->findChild<QCheckBox *>("IncludeIsotopeCheckBox")->click();

        const ElementSelection sel = selectionFromString(V.IdSelectedElements);
        const std::vector<Block> blocks = buildBlocks(sel, c.isotopes, 4);
        const FilterArrays filters = decompositionFilters(V.IdFilters, sel, blocks);
        std::vector<double> masses;
        for (const Block &b : blocks)
            masses.push_back(b.Mass);
        const std::string labels = packedLabels(blocks);
        const double target = molecularMass(c.mOverQ, 1);
        int found = 0;
        auto library = [&] {
            VmDecomposeMass(target, c.tolerance, int(blocks.size()), masses.data(), labels.c_str(),
                            int(filters.size()), filters.Element1.data(), filters.Element2.data(),
                            filters.Min.data(), filters.Max.data(), &found);
        };
        auto find = [&] { form->DecomposeButtonClick(); };
        library();
        find();
        std::vector<double> tFind, tLib, cFind, cLib;
        const auto start = Clock::now();
        while (tFind.size() < 201 && (tFind.size() < 11 || Clock::now() - start < std::chrono::seconds(4))) {
            auto a = Clock::now();
            double c0 = cpuMs();
            find();
            cFind.push_back(cpuMs() - c0);
            tFind.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
            a = Clock::now();
            c0 = cpuMs();
            library();
            cLib.push_back(cpuMs() - c0);
            tLib.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
        }
        const double f = median(tFind), l = median(tLib);
        std::printf("%-34s %8d %12.3f %12.3f %7.3f %9.3f\n", c.name, found, f, l, f / l,
                    median(cFind) / median(cLib));
    }
    return 0;
}
