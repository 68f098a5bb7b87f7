// SPDX-License-Identifier: GPL-3.0-or-later
// The gate opens for the 1 bits of a maximum-length sequence s of period N; with multiplier M
// each bit lasts M segments. A mobility profile x is recorded as y[i] = sum_j g[j] x[i - j]
// (indices modulo N * M). Taking every M-th segment of y (phase a) leaves a circular
// convolution of s with z_a[m] = sum_{r<M} x[m * M + a - r], which the m-sequence inverts
// exactly: z_a[m] = 2 / (N + 1) * sum_p (2 s[p - m] - 1) y_a[p]. That correlation equals a
// Walsh-Hadamard transform once y_a is scattered to the register states (Y[state[p]] = y_a[p])
// and read back at the functionals, which takes N log N instead of N^2 steps.
#include "encims_sequence.h"

#include <bit>

namespace toollib::encims {

namespace {

std::uint32_t step(std::uint32_t reg, const SequenceParameters &p)
{
    const std::uint32_t feedback = static_cast<std::uint32_t>(std::popcount(reg & p.taps) & 1);
    return (reg >> 1) | (feedback << (p.registerBits - 1));
}

void walshHadamard(std::vector<double> &a)
{
    const std::size_t n = a.size();
    for (std::size_t len = 1; len < n; len <<= 1) {
        for (std::size_t i = 0; i < n; i += len << 1) {
            for (std::size_t j = i; j < i + len; ++j) {
                const double u = a[j];
                const double v = a[j + len];
                a[j] = u + v;
                a[j + len] = u - v;
            }
        }
    }
}

} // namespace

std::optional<SequenceParameters> decodeParameters(int seqPar1, int seqPar2)
{
    if (seqPar1 < 0 || seqPar2 <= 0)
        return std::nullopt;
    SequenceParameters p;
    p.registerBits = seqPar1 & 31;
    p.multiplier = (seqPar1 >> 5) & 63;
    p.taps = static_cast<std::uint32_t>(seqPar1 >> 11);
    p.initialRegister = static_cast<std::uint32_t>(seqPar2);
    if (p.registerBits < kMinRegisterBits || p.registerBits > kMaxRegisterBits || p.multiplier < 1 ||
        p.multiplier > kMaxMultiplier)
        return std::nullopt;
    const std::uint32_t mask = (1u << p.registerBits) - 1u;
    if (p.taps == 0 || (p.taps & ~mask) != 0 || (p.initialRegister & ~mask) != 0)
        return std::nullopt;
    return p;
}

std::optional<Sequence> Sequence::build(const SequenceParameters &p)
{
    const std::uint32_t n = (1u << p.registerBits) - 1u;
    Sequence s;
    s.m_par = p;
    s.m_bits.resize(n);
    s.m_states.resize(n);
    std::uint32_t reg = p.initialRegister;
    for (std::uint32_t k = 0; k < n; ++k) {
        if (reg == 0 || (k > 0 && reg == p.initialRegister))
            return std::nullopt; // shorter period: the taps do not give a maximum-length sequence
        s.m_states[k] = reg;
        s.m_bits[k] = static_cast<std::uint8_t>(reg & 1u);
        reg = step(reg, p);
    }
    if (reg != p.initialRegister)
        return std::nullopt;
    // Bit i of v_j is the output j steps after starting from the unit register e_i.
    s.m_functionals.assign(n, 0);
    for (int i = 0; i < p.registerBits; ++i) {
        std::uint32_t r = 1u << i;
        for (std::uint32_t j = 0; j < n; ++j) {
            s.m_functionals[j] |= (r & 1u) << i;
            r = step(r, p);
        }
    }
    return s;
}

void Sequence::decode(double *values, std::vector<double> &work) const
{
    const int n = period();
    const int m = m_par.multiplier;
    const double scale = -2.0 / (static_cast<double>(n) + 1.0) / m;
    std::vector<double> decoded(static_cast<std::size_t>(n) * static_cast<std::size_t>(m));
    work.assign(std::size_t{1} << m_par.registerBits, 0.0);
    for (int a = 0; a < m; ++a) {
        std::fill(work.begin(), work.end(), 0.0);
        for (int p = 0; p < n; ++p)
            work[m_states[static_cast<std::size_t>(p)]] = values[static_cast<std::size_t>(p) * m + a];
        walshHadamard(work);
        for (int z = 0; z < n; ++z) {
            const int j = (n - z) % n;
            decoded[static_cast<std::size_t>(z) * m + a] =
                scale * work[m_functionals[static_cast<std::size_t>(j)]];
        }
    }
    std::copy(decoded.begin(), decoded.end(), values);
}

} // namespace toollib::encims
