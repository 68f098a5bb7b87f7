// SPDX-License-Identifier: GPL-3.0-or-later
#include "spectrum_model.h"

#include "toollib.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace corvix::mkdata {

namespace {

// Multiplying a full width at half maximum by this gives the Gaussian standard deviation;
// peakTable divides by it to get the full width back from a sigma.
constexpr double fwhmToSigma = 0.42466090014400953; // 1 / (2 sqrt(2 ln 2))
// The narrowest peak drawn: with fewer samples the resolving power asks for less than a sample.
constexpr double minSigma = 0.3;

} // namespace

// Fields follow Compound's order: formula, ionsPerExtraction, segmentDepth, segmentPhase,
// bufDepth, writeTrend. A negative writeTrend makes a compound fade over writes until
// concentration clamps it at zero; for example, C3H6O at -0.1 reaches zero at write 10.
std::vector<Compound> defaultCompounds()
{
    return {
        {"H2O", 40.0, 0.05, 0.0, 0.05, 0.0},  {"N2", 300.0, 0.02, 0.0, 0.02, 0.0},
        {"O2", 80.0, 0.02, 0.5, 0.02, 0.0},   {"Ar", 4.0, 0.0, 0.0, 0.0, 0.0},
        {"CO2", 2.0, 0.1, 1.0, 0.3, 0.05},    {"C3H6O", 0.8, 0.6, 0.0, 0.5, -0.1},
        {"C5H8", 0.5, 0.4, 2.0, 0.8, 0.2},    {"C6H6", 0.3, 0.8, 1.0, 0.2, 0.1},
        {"C7H8", 0.4, 0.5, 3.0, 0.4, -0.05},  {"C6H5Cl", 0.2, 0.9, 4.0, 0.6, 0.15},
        {"C6H5Br", 0.15, 0.7, 5.0, 0.3, 0.3}, {"Xe", 0.05, 0.0, 0.0, 0.1, 0.0},
    };
}

// The offset is 2% of the samples, capped at 100, and p1 stretches sqrt(maxMass) over what is
// left. For example, 20000 samples and maxMass 400 give offset 100 and p1 = (20000 - 200) / 20 =
// 990, so mass 400 lands at sample 19900. A maxMass below 1 counts as 1, which keeps the divisor
// nonzero.
std::vector<double> SpectrumModel::calibrationFor(int nbrSamples, double maxMass)
{
    const double offset = std::min(100.0, nbrSamples * 0.02);
    const double p1 = (nbrSamples - 2.0 * offset) / std::sqrt(std::max(maxMass, 1.0));
    return {p1, offset};
}

// The seed is multiplied and then incremented, so a seed of 0 still gives the nonzero state that
// the xorshift generator in normal() needs.
SpectrumModel::SpectrumModel(const Settings &settings, const std::vector<Compound> &compounds, int calibMode,
                             const std::vector<double> &calibParams)
    : m_s(settings), m_calibMode(calibMode), m_calibParams(16, 0.0), m_compounds(compounds),
      m_state(settings.seed * 0x9E3779B97F4A7C15ull + 1)
{
    // Copies at most 16 parameters. A shorter list leaves the rest at zero, and a longer one is
    // cut to 16.
    std::copy_n(calibParams.begin(), std::min<std::size_t>(calibParams.size(), 16), m_calibParams.begin());
    // Single-ion signal in mV*ns divided by the sample interval in ns gives the sum over samples
    // of one ion's signal; for example, 20 mV*ns at 1 ns gives 20.
    const double valuePerIon = m_s.singleIonSignal / (m_s.sampleInterval * 1e9); // sample sum of one ion
    for (const Compound &c : m_compounds) {
        int count = 0;
        std::vector<Isotope> isotopes;
        // Two calls: the first, with null arrays, only asks for the number of isotopes and must
        // answer VM_SIZE; the second fills the arrays. If either call fails, the compound keeps no
        // isotopes and an empty template.
        if (VmGetIsotopePattern(c.formula.c_str(), 0.01, &count, nullptr, nullptr) == VM_SIZE && count > 0) {
            std::vector<double> masses(static_cast<std::size_t>(count)), abundances(masses.size());
            if (VmGetIsotopePattern(c.formula.c_str(), 0.01, &count, masses.data(), abundances.data()) ==
                VM_SUCCESS) {
                double total = 0;
                for (int i = 0; i < count; ++i)
                    total += abundances[static_cast<std::size_t>(i)];
                // Keeps isotopes holding at least 0.01% of the total abundance. Fractions are
                // divided by the total of all isotopes, dropped ones included, so the kept
                // fractions can sum to slightly less than 1.
                for (int i = 0; i < count; ++i)
                    if (abundances[static_cast<std::size_t>(i)] >= 0.01 * total / 100.0)
                        isotopes.push_back({masses[static_cast<std::size_t>(i)],
                                            abundances[static_cast<std::size_t>(i)] / total});
            }
        }
        // The unit spectrum: Gaussian peaks in samples, width from the resolving power at each mass.
        Template t;
        // The range starts inverted so that the first peak sets it; if no peak falls inside the
        // spectrum, hi stays below lo and the template stays empty.
        int lo = m_s.nbrSamples, hi = -1;
        struct Peak
        {
            double centre, sigma, area;
        };
        std::vector<Peak> shapes;
        for (const Isotope &iso : isotopes) {
            const auto [centre, sigma] = shapeOf(iso.mass);
            // The negated comparison also rejects a NaN centre, and it rejects a centre of exactly
            // 0.
            if (!(centre > 0) || centre >= m_s.nbrSamples)
                continue;
            shapes.push_back({centre, sigma, iso.fraction * valuePerIon});
            // Six standard deviations either side holds practically all of a Gaussian's area.
            lo = std::min(lo, static_cast<int>(centre - 6 * sigma));
            hi = std::max(hi, static_cast<int>(centre + 6 * sigma) + 1);
        }
        lo = std::max(lo, 0);
        hi = std::min(hi, m_s.nbrSamples - 1);
        if (hi >= lo) {
            t.first = lo;
            t.values.assign(static_cast<std::size_t>(hi - lo + 1), 0.0f);
            for (const Peak &sh : shapes) {
                // Scales the density so that the drawn samples sum to about the peak's area, one
                // sample being one unit of time.
                const double norm = sh.area / (sh.sigma * std::sqrt(2 * std::numbers::pi));
                // The peak's own window, cut to the template's range.
                const int a = std::max(lo, static_cast<int>(sh.centre - 6 * sh.sigma));
                const int b = std::min(hi, static_cast<int>(sh.centre + 6 * sh.sigma) + 1);
                for (int i = a; i <= b; ++i) {
                    const double z = (i - sh.centre) / sh.sigma;
                    t.values[static_cast<std::size_t>(i - lo)] +=
                        static_cast<float>(norm * std::exp(-0.5 * z * z));
                }
            }
        }
        // Both vectors are pushed even when empty, so index c matches m_compounds for
        // concentration(c) and m_isotopes[c] in peakTable.
        m_isotopes.push_back(std::move(isotopes));
        m_templates.push_back(std::move(t));
    }
}

// The masses m(1 - 1/2R) and m(1 + 1/2R) are one full width m/R apart, and converted to samples
// that distance is the FWHM. For example, under mode 0 with p1 = 990, m = 100 and R = 4000 give
// about 1.24 samples, so sigma is about 0.53. Narrow results are raised to minSigma.
SpectrumModel::Shape SpectrumModel::shapeOf(double mass) const
{
    const double centre = VmMass2Tof(mass, m_calibMode, m_calibParams.data());
    const double left = VmMass2Tof(mass * (1 - 0.5 / m_s.resolvingPower), m_calibMode, m_calibParams.data());
    const double right = VmMass2Tof(mass * (1 + 0.5 / m_s.resolvingPower), m_calibMode, m_calibParams.data());
    return {centre, std::max(minSigma, std::abs(right - left) * fwhmToSigma)};
}

// A product of independent factors: a sine over the segments, a sine over the bufs (phase half of
// segmentPhase) and a linear trend over writes clamped at zero. Segment and buf counts below 1
// count as 1, so the divisions never meet zero.
double SpectrumModel::concentration(std::size_t compound, int write, int buf, int segment) const
{
    const Compound &c = m_compounds[compound];
    const double twoPi = 2 * std::numbers::pi;
    const double segs = std::max(m_s.nbrSegments, 1);
    const double bufs = std::max(m_s.nbrBufs, 1);
    const double segFactor = 1 + c.segmentDepth * std::sin(twoPi * segment / segs + c.segmentPhase);
    const double bufFactor = 1 + c.bufDepth * std::sin(twoPi * buf / bufs + c.segmentPhase * 0.5);
    const double writeFactor = std::max(0.0, 1 + c.writeTrend * write);
    return c.ionsPerExtraction * m_s.intensityScale * segFactor * bufFactor * writeFactor;
}

float SpectrumModel::normal()
{
    // xorshift64* and the sum of four uniforms: cheap, bell-shaped, unit variance.
    double sum = 0;
    for (int k = 0; k < 4; ++k) {
        m_state ^= m_state >> 12;
        m_state ^= m_state << 25;
        m_state ^= m_state >> 27;
        sum += static_cast<double>((m_state * 0x2545F4914F6CDD1Dull) >> 11) * 0x1.0p-53;
    }
    // Subtracting 2, the mean of four uniforms on [0, 1), centres the sum, and the factor turns
    // the sum's variance of 4/12 into 1.
    return static_cast<float>((sum - 2.0) * 1.7320508075688772);
}

// spectra must hold nbrSegments x nbrSamples floats, with segment s starting at s x nbrSamples.
// Each call advances the noise generator, so the results depend on the order of calls.
void SpectrumModel::makeBuf(int write, int buf, float *spectra)
{
    const std::size_t n = static_cast<std::size_t>(m_s.nbrSamples);
    const double valuePerIon = m_s.singleIonSignal / (m_s.sampleInterval * 1e9);
    const double extractions = std::max(1.0, m_s.extractionsPerSpectrum);
    for (int s = 0; s < m_s.nbrSegments; ++s) {
        float *spectrum = spectra + static_cast<std::size_t>(s) * n;
        std::fill(spectrum, spectrum + n, static_cast<float>(m_s.baseline));
        // The shift grows linearly with the write and is the same for every compound and segment.
        const double shift = m_s.driftPerWrite * write;
        for (std::size_t c = 0; c < m_templates.size(); ++c) {
            const Template &t = m_templates[c];
            const float scale = static_cast<float>(concentration(c, write, buf, s));
            // Without a shift, the template's range is already clamped to the spectrum, so no
            // bounds checks are needed.
            if (shift == 0) {
                for (std::size_t i = 0; i < t.values.size(); ++i)
                    spectrum[static_cast<std::size_t>(t.first) + i] += scale * t.values[i];
                continue;
            }
            // Moved by a fraction of a sample: each value is shared between its two new neighbours,
            // which moves the peak's centre by exactly the shift.
            const double whole = std::floor(shift);
            const float upper = static_cast<float>(shift - whole), lower = 1.0f - upper;
            for (std::size_t i = 0; i < t.values.size(); ++i) {
                const int64_t j = t.first + static_cast<int64_t>(i) + static_cast<int64_t>(whole);
                // Shifted samples can leave the spectrum; those parts are dropped.
                if (j >= 0 && j < static_cast<int64_t>(n))
                    spectrum[static_cast<std::size_t>(j)] += lower * scale * t.values[i];
                if (j + 1 >= 0 && j + 1 < static_cast<int64_t>(n))
                    spectrum[static_cast<std::size_t>(j + 1)] += upper * scale * t.values[i];
            }
        }
        // Without noise, the spectra are the exact expected values.
        if (!m_s.noise)
            continue;
        // Counting noise: a sample holding v carries v / valuePerIon ions per extraction, counted
        // over all extractions of the spectrum.
        const float k = static_cast<float>(std::sqrt(valuePerIon / extractions));
        for (std::size_t i = 0; i < n; ++i) {
            const float v = spectrum[i];
            // Values driven below zero by the noise are clipped to zero.
            spectrum[i] = std::max(0.0f, v + k * std::sqrt(v) * normal());
        }
    }
}

std::vector<TPeakPar> SpectrumModel::peakTable(double minPercent) const
{
    std::vector<TPeakPar> table;
    for (std::size_t c = 0; c < m_compounds.size(); ++c) {
        double largest = 0;
        for (const Isotope &iso : m_isotopes[c])
            largest = std::max(largest, iso.fraction);
        // k counts the kept isotopes: the first kept one in pattern order, not necessarily the
        // largest, gets the bare formula, and later ones get their rounded mass in brackets.
        int k = 0;
        for (const Isotope &iso : m_isotopes[c]) {
            if (iso.fraction < largest * minPercent / 100.0)
                continue;
            TPeakPar p{};
            std::string label = m_compounds[c].formula;
            if (k++ > 0)
                label += " (" + std::to_string(static_cast<int>(std::lround(iso.mass))) + ")";
            // p is zero-initialised and at most size - 1 characters are copied, so the label stays
            // terminated; longer labels are cut.
            std::strncpy(p.Label, label.c_str(), sizeof p.Label - 1);
            p.Mass = static_cast<float>(iso.mass);
            // One full width either side of the drawn peak: at least 1.4 samples where the
            // resolving power would leave less than a sample between the borders.
            const auto [centre, sigma] = shapeOf(iso.mass);
            // sigma / fwhmToSigma is the FWHM in samples. At the minSigma floor it is about 0.71,
            // so the two sides together span the 1.4 samples named above.
            const double halfWindow = sigma / fwhmToSigma;
            const double low = VmTof2Mass(centre - halfWindow, m_calibMode, m_calibParams.data());
            const double high = VmTof2Mass(centre + halfWindow, m_calibMode, m_calibParams.data());
            // The wider of the two windows wins: the mass-domain width m/R either side, or one
            // drawn FWHM either side converted back to mass.
            p.LowBorder = static_cast<float>(std::min(iso.mass * (1 - 1 / m_s.resolvingPower), low));
            p.HighBorder = static_cast<float>(std::max(iso.mass * (1 + 1 / m_s.resolvingPower), high));
            table.push_back(p);
        }
    }
    // Sorted by mass, so the entries of different compounds interleave and the order no longer
    // follows the compounds.
    std::sort(table.begin(), table.end(),
              [](const TPeakPar &a, const TPeakPar &b) { return a.Mass < b.Mass; });
    return table;
}

} // namespace corvix::mkdata
