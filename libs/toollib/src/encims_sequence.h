// SPDX-License-Identifier: GPL-3.0-or-later
// Gate sequence of encoded ion mobility and its fast inverse.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace toollib::encims {

inline constexpr int kMinRegisterBits = 2;
inline constexpr int kMaxRegisterBits = 20;
inline constexpr int kMaxMultiplier = 63;

struct SequenceParameters
{
    int registerBits = 0; // L
    int multiplier = 0;   // M
    std::uint32_t taps = 0;
    std::uint32_t initialRegister = 0;
};

// Splits the two encoded integers; nullopt when a field is out of range.
std::optional<SequenceParameters> decodeParameters(int seqPar1, int seqPar2);

// A maximum-length shift-register sequence of period N = 2^L - 1 with the tables that turn its
// circular correlation into a Walsh-Hadamard transform:
//   bit s[k] = parity(functional[j] & state[k - j]) for the register state before step k.
class Sequence
{
  public:
    // nullopt when the parameters do not give the full period.
    static std::optional<Sequence> build(const SequenceParameters &p);

    const SequenceParameters &parameters() const { return m_par; }
    int period() const { return static_cast<int>(m_bits.size()); }   // N
    int segments() const { return period() * m_par.multiplier; }     // N * M
    const std::vector<std::uint8_t> &bits() const { return m_bits; } // s[0..N-1]
    std::uint8_t gate(int segment) const
    {
        return m_bits[static_cast<std::size_t>(segment / m_par.multiplier)];
    }

    // Decodes one profile of segments() values in place (see the public header).
    void decode(double *values, std::vector<double> &work) const;

  private:
    SequenceParameters m_par;
    std::vector<std::uint8_t> m_bits;
    std::vector<std::uint32_t> m_states;      // register before step k
    std::vector<std::uint32_t> m_functionals; // v_j with s[k + j] = parity(v_j & state[k])
};

} // namespace toollib::encims
