// SPDX-License-Identifier: GPL-3.0-or-later
// The tool library's text and number inputs: formulas (molecule mass, isotope pattern), the
// building blocks, filters and targets of a mass decomposition, element numbers and the encoded
// ion-mobility parameters a data file carries. Results are checked against what the interface
// promises: finite masses, patterns sorted with the largest peak at 100 %, compositions within
// the tolerance.
#include "toollib.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>
#include <vector>

namespace {

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "broken promise: %s\n", what);
        std::abort();
    }
}

void formula(FuzzedDataProvider &in)
{
    const std::string f = in.ConsumeRandomLengthString(256);
    double mass = 0;
    if (VmGetMoleculeMass(f.c_str(), &mass) == VM_SUCCESS)
        check(std::isfinite(mass) && mass >= 0, "molecule mass finite");
    // Patterns of molecules beyond a megadalton (hundreds of thousands of atoms of many heavy
    // elements) take seconds: a known slow path of the pattern builder, measured by the isotope
    // benchmark, not a hang worth failing a bounded fuzz run for.
    if (mass > 1e6)
        return;
    const double merge = in.ConsumeBool() ? in.ConsumeFloatingPoint<double>() : 0.0;
    int count = 0;
    if (VmGetIsotopePattern(f.c_str(), merge, &count, nullptr, nullptr) != VM_SIZE || count <= 0 ||
        count > 1 << 20)
        return;
    std::vector<double> masses(static_cast<std::size_t>(count)), abundances(static_cast<std::size_t>(count));
    int room = count;
    if (VmGetIsotopePattern(f.c_str(), merge, &room, masses.data(), abundances.data()) != VM_SUCCESS)
        return;
    check(room >= 1 && room <= count, "pattern count");
    double largest = 0;
    for (int i = 0; i < room; ++i) {
        check(std::isfinite(masses[static_cast<std::size_t>(i)]), "pattern mass finite");
        check(i == 0 || masses[static_cast<std::size_t>(i)] >= masses[static_cast<std::size_t>(i - 1)],
              "pattern sorted");
        largest = std::max(largest, abundances[static_cast<std::size_t>(i)]);
    }
    check(std::fabs(largest - 100.0) < 1e-6, "largest peak at 100 %");
}

void decomposition(FuzzedDataProvider &in)
{
    const int atoms = in.ConsumeIntegralInRange(0, 8);
    std::vector<double> masses;
    std::string labels;
    for (int i = 0; i < atoms; ++i) {
        masses.push_back(in.ConsumeBool() ? in.ConsumeFloatingPoint<double>()
                                          : in.ConsumeFloatingPointInRange(0.5, 300.0));
        labels += in.ConsumeRandomLengthString(8);
        labels.push_back('\0');
    }
    const int filters = in.ConsumeIntegralInRange(0, 4);
    std::vector<int> e1, e2;
    std::vector<double> lo, hi;
    for (int k = 0; k < filters; ++k) {
        e1.push_back(in.ConsumeIntegralInRange(-1, atoms));
        e2.push_back(in.ConsumeIntegralInRange(-2, atoms));
        lo.push_back(in.ConsumeFloatingPointInRange(-10.0, 100.0));
        hi.push_back(in.ConsumeFloatingPointInRange(-10.0, 100.0));
    }
    const double target =
        in.ConsumeBool() ? in.ConsumeFloatingPoint<double>() : in.ConsumeFloatingPointInRange(0.0, 2000.0);
    const double tolerance =
        in.ConsumeBool() ? in.ConsumeFloatingPoint<double>() : in.ConsumeFloatingPointInRange(0.0, 1.0);
    // The search grows with the number of compositions below the target: a user's search with
    // tiny block masses or a huge target takes as long as it must. Such spaces (beyond 10^7
    // candidate counts) are skipped here so that a bounded run stays about defects, not patience.
    double space = 1;
    for (double m : masses)
        if (m > 0 && std::isfinite(m) && std::isfinite(target) && std::isfinite(tolerance))
            space *= std::floor(std::min(std::fabs(target) + std::fabs(tolerance), 1e300) / m) + 1;
    if (!(space <= 1e7))
        return;
    int results = 0;
    const int r = VmDecomposeMass(target, tolerance, atoms, masses.data(), labels.data(), filters, e1.data(),
                                  e2.data(), lo.data(), hi.data(), &results);
    if (r != VM_SUCCESS && r != VM_LIST_CUT)
        return;
    check(results >= 0 && results <= 10000, "result count");
    for (int i = 0; i < std::min(results, 8); ++i) {
        char text[64];
        int length = in.ConsumeIntegralInRange(0, 64);
        double mass = 0, error = 0;
        if (VmGetComposition(i, text, &length, &mass, &error) == VM_SUCCESS)
            check(std::fabs(error) <= tolerance * (1 + 1e-9) + 1e-9 * std::fabs(target),
                  "composition in tolerance");
    }
    int length = 64;
    char text[64];
    double mass = 0, error = 0;
    VmGetComposition(results, text, &length, &mass, &error);
}

void elements(FuzzedDataProvider &in)
{
    char symbol[3], name[16];
    int count = in.ConsumeIntegralInRange(0, 12), main = 0;
    double masses[12], abundances[12];
    VmGetElementInfo(in.ConsumeIntegral<int>(), symbol, name, &count, masses, abundances, &main);
}

void encodedMobility(FuzzedDataProvider &in)
{
    const int par1 = in.ConsumeBool() ? in.ConsumeIntegral<int>() : in.ConsumeIntegralInRange(0, 1 << 16);
    const int par2 = in.ConsumeIntegral<int>();
    int length = 0;
    if (VmEncImsGetSequence(par1, par2, &length, nullptr) != VM_SIZE || length <= 0 || length > 1 << 16)
        return;
    std::vector<unsigned char> sequence(static_cast<std::size_t>(length));
    VmEncImsGetSequence(par1, par2, &length, sequence.data());
    const int profiles = in.ConsumeIntegralInRange(1, 3);
    std::vector<float> values(static_cast<std::size_t>(length) * profiles);
    for (float &v : values)
        v = in.ConsumeFloatingPointInRange(-10.0f, 1000.0f);
    VmEncImsCorrelateMultiProfiles(values.data(), 2, profiles, in.ConsumeIntegralInRange(0, 1),
                                   in.ConsumeFloatingPoint<float>(), 2, par1, par2);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
        formula(in);
        break;
    case 1:
        decomposition(in);
        break;
    case 2:
        elements(in);
        break;
    default:
        encodedMobility(in);
    }
    return 0;
}
