// SPDX-License-Identifier: GPL-3.0-or-later
// A streaming indexedmzML 1.1 writer: the header, one spectrum at a time, then the spectrum index
// with the byte offset of every <spectrum> and the SHA-1 checksum of the file. Nothing but the
// current spectrum is held in memory (plus eight bytes of index per spectrum). Qt-Widgets-free.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace corvix::mzml {

class MzmlError : public std::runtime_error
{
  public:
    using std::runtime_error::runtime_error;
};

// What the file says about itself, its source and the spectra that follow.
struct Header
{
    std::string Title;           // mzML@id: free text (the data file's base name)
    std::string SourceName;      // data file name without folder
    std::string SourceDirectory; // absolute folder of the data file
    std::string SourceSha1;      // 40 hex digits
    std::string StartTimeStamp;  // xs:dateTime of the acquisition start; empty when unknown
    std::string SoftwareVersion;
    bool Centroided = false;
    bool Compressed = true;
    uint64_t SpectrumCount = 0; // exactly this many writeSpectrum calls must follow
};

// One array ready for the file: 64-bit little-endian floats, zlib-compressed or not, in base64.
struct EncodedArray
{
    std::string Base64;
    size_t Count = 0;
};

struct SpectrumInfo
{
    std::string Id;           // unique within the file
    double ScanStartTime = 0; // seconds
    bool Averaged = false;    // the mean of several recorded spectra
    // Summary values of the spectrum (taken from its arrays by summarize()).
    double LowestMz = 0, HighestMz = 0, BasePeakMz = 0, BasePeakIntensity = 0, TotalIonCurrent = 0;
};

// Fills the summary values of info from the arrays (n points; nothing for n = 0).
void summarize(const double *mz, const double *intensity, size_t n, SpectrumInfo &info);

// Incremental SHA-1, hex digest.
class Sha1
{
  public:
    Sha1();
    ~Sha1();
    Sha1(const Sha1 &) = delete;
    Sha1 &operator=(const Sha1 &) = delete;
    void add(std::string_view bytes);
    std::string hex() const; // 40 lower-case hex digits of what was added so far

  private:
    struct State;
    std::unique_ptr<State> m_state;
};

// zlib level of the compressed arrays: level 1 packs noisy TOF spectra nearly as tight as the
// default level 6 (about 52 % against 47 % of the raw doubles) at five times the speed; every
// zlib reader reads any level.
constexpr int kZlibLevel = 1;

class Writer
{
  public:
    // Every byte of the file goes through sink, in order.
    using Sink = std::function<void(std::string_view)>;

    // Writes everything up to the first spectrum.
    Writer(Sink sink, const Header &header);
    ~Writer();
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    // Encodes n values for a spectrum of this file (reuses out's room).
    void encode(const double *values, size_t n, EncodedArray &out);
    void writeSpectrum(const SpectrumInfo &info, const EncodedArray &mz, const EncodedArray &intensity);
    // Closes the spectrum list and writes the index and the checksum. idOf gives the id of the
    // spectrum with the given index again (ids are not kept, to stay small for many spectra).
    void finish(const std::function<std::string(uint64_t)> &idOf);

    uint64_t bytesWritten() const { return m_offset; }

  private:
    void put(std::string_view text);

    Sink m_sink;
    Header m_header;
    Sha1 m_hash;
    uint64_t m_offset = 0;
    std::vector<uint64_t> m_spectrumOffsets;
    std::string m_text; // the XML of one spectrum around its arrays
    std::vector<unsigned char> m_zipped;
};

// Text for XML attributes and contents: markup characters escaped, control characters and bytes
// that are not UTF-8 replaced, so any file name gives well-formed XML.
std::string xmlText(std::string_view text);
// "file://" URI of an absolute folder, bytes outside the unreserved set percent-encoded.
std::string fileUri(std::string_view directory);
// xs:dateTime (UTC) of a time in 100-ns units since 1601-01-01; empty for 0.
std::string dateTimeOfFileTime(uint64_t fileTime);
// Base64 (RFC 4648, with padding) of n bytes, appended to out.
void appendBase64(const unsigned char *data, size_t n, std::string &out);
// A number as the shortest text that reads back to the same double ("." decimal point always).
std::string numberText(double value);

} // namespace corvix::mzml
