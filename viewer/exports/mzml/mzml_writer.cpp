// SPDX-License-Identifier: GPL-3.0-or-later
#include "mzml_writer.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <new>
#include <openssl/evp.h>
#include <zlib.h>

namespace corvix::mzml {

// encode base64s the raw in-memory bytes of the doubles, which are little-endian only on
// little-endian hosts, so other hosts fail to build.
static_assert(std::endian::native == std::endian::little, "mzML arrays are little-endian");

// ---------------------------------------------------------------------------------------------

// libcrypto's SHA-1 (several times faster than a portable one on large exports: every byte of
// the output and of the data file passes through it).
struct Sha1::State
{
    State() : Ctx(EVP_MD_CTX_new())
    {
        // On failure the context is freed and bad_alloc thrown, so a constructed State always
        // holds a context ready for SHA-1.
        if (Ctx == nullptr || EVP_DigestInit_ex(Ctx, EVP_sha1(), nullptr) != 1) {
            EVP_MD_CTX_free(Ctx);
            throw std::bad_alloc();
        }
    }
    ~State() { EVP_MD_CTX_free(Ctx); }
    // A copy would hold the same raw context and free it twice, so copying is forbidden.
    State(const State &) = delete;
    State &operator=(const State &) = delete;
    EVP_MD_CTX *Ctx;
};

Sha1::Sha1() : m_state(std::make_unique<State>()) {}
Sha1::~Sha1() = default;

void Sha1::add(std::string_view bytes)
{
    // Empty views are skipped. The digest depends on the order of the add calls.
    if (!bytes.empty())
        EVP_DigestUpdate(m_state->Ctx, bytes.data(), bytes.size());
}

std::string Sha1::hex() const
{
    // Finished on a copy, so more bytes may follow (as the checksum of the file so far).
    EVP_MD_CTX *copy = EVP_MD_CTX_new();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Any failure in allocating, copying or finishing is reported as bad_alloc.
    const bool ok = copy != nullptr && EVP_MD_CTX_copy_ex(copy, m_state->Ctx) == 1 &&
                    EVP_DigestFinal_ex(copy, digest, &length) == 1;
    EVP_MD_CTX_free(copy);
    if (!ok)
        throw std::bad_alloc();
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * length);
    // Writes the high nibble first in lowercase, so SHA-1's 20 bytes give 40 characters, e.g. byte
    // 0xA5 gives "a5".
    for (unsigned int i = 0; i < length; ++i) {
        text.push_back(digits[digest[i] >> 4]);
        text.push_back(digits[digest[i] & 15]);
    }
    return text;
}

// ---------------------------------------------------------------------------------------------

namespace {

// The PSI-MS and unit terms this writer uses (accessions from psi-ms.obo 4.1 and uo.obo).
struct Term
{
    const char *Accession, *Name;
};
constexpr Term kMs1Spectrum{"MS:1000579", "MS1 spectrum"};
constexpr Term kProfile{"MS:1000128", "profile spectrum"};
constexpr Term kCentroid{"MS:1000127", "centroid spectrum"};
constexpr Term kMsLevel{"MS:1000511", "ms level"};
constexpr Term kMzArray{"MS:1000514", "m/z array"};
constexpr Term kIntensityArray{"MS:1000515", "intensity array"};
constexpr Term kFloat64{"MS:1000523", "64-bit float"};
constexpr Term kZlib{"MS:1000574", "zlib compression"};
constexpr Term kNoCompression{"MS:1000576", "no compression"};
constexpr Term kTimeOfFlight{"MS:1000084", "time-of-flight"};
constexpr Term kSha1{"MS:1000569", "SHA-1"};
constexpr Term kNoNativeId{"MS:1000824", "no nativeID format"};
constexpr Term kFileFormat{"MS:1000560", "mass spectrometer file format"};
constexpr Term kScanStartTime{"MS:1000016", "scan start time"};
constexpr Term kNoCombination{"MS:1000795", "no combination"};
constexpr Term kMeanOfSpectra{"MS:1000575", "mean of spectra"};
constexpr Term kInstrumentModel{"MS:1000031", "instrument model"};
constexpr Term kIonizationType{"MS:1000008", "ionization type"};
constexpr Term kDetectorType{"MS:1000026", "detector type"};
constexpr Term kConversion{"MS:1000544", "Conversion to mzML"};
constexpr Term kPeakPicking{"MS:1000035", "peak picking"};
constexpr Term kCustomSoftware{"MS:1000799", "custom unreleased software tool"};
constexpr Term kTic{"MS:1000285", "total ion current"};
constexpr Term kBasePeakMz{"MS:1000504", "base peak m/z"};
constexpr Term kBasePeakIntensity{"MS:1000505", "base peak intensity"};
constexpr Term kHighestMz{"MS:1000527", "highest observed m/z"};
constexpr Term kLowestMz{"MS:1000528", "lowest observed m/z"};
constexpr Term kUnitMz{"MS:1000040", "m/z"};
constexpr Term kUnitCounts{"MS:1000131", "number of detector counts"};
constexpr Term kUnitSecond{"UO:0000010", "second"};

// Appends one self-closing cvParam element. Its cvRef is the first two characters of the
// accession, "MS" or "UO", matching the ids in the header's cvList. The value and unit are
// inserted without escaping.
void cvParam(std::string &out, const char *indent, const Term &t, std::string_view value = {},
             const Term *unit = nullptr)
{
    out += indent;
    out += "<cvParam cvRef=\"";
    out.append(t.Accession, 2);
    out += "\" accession=\"";
    out += t.Accession;
    out += "\" name=\"";
    out += t.Name;
    out += "\" value=\"";
    out += value;
    out += '"';
    if (unit) {
        out += " unitCvRef=\"";
        out.append(unit->Accession, 2);
        out += "\" unitAccession=\"";
        out += unit->Accession;
        out += "\" unitName=\"";
        out += unit->Name;
        out += '"';
    }
    out += "/>\n";
}

// Encodes code points below 0x10000 in 1 to 3 bytes. The calls here only ever pass U+FFFD.
void appendUtf8(uint32_t c, std::string &out)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// Length of the valid UTF-8 sequence at s[i] (0 when not valid).
size_t utf8Length(std::string_view s, size_t i)
{
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    size_t n = 0;
    uint32_t cp = 0;
    // C0, C1, F5..FF and continuation bytes (0x80..0xBF) are rejected as lead bytes.
    if (c >= 0xC2 && c <= 0xDF)
        n = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF)
        n = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4)
        n = 4, cp = c & 0x07;
    else
        return 0;
    // A sequence cut short by the end of the text is invalid.
    if (i + n > s.size())
        return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // Two-byte overlongs are already excluded by the C2 lower bound. The checks also reject code
    // points above U+10FFFF, surrogates, and U+FFFE and U+FFFF.
    const bool overlong = (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
    const bool invalid = cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF;
    return overlong || invalid ? 0 : n;
}

} // namespace

// Prepares text for XML attribute values and content. Valid UTF-8 passes through unchanged, each
// byte of an invalid sequence becomes U+FFFD, the five special characters become entities, and
// control characters (tab and newline included) and DEL become U+FFFD. For example, "a<" followed
// by byte FF gives "a&lt;" followed by EF BF BD.
std::string xmlText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const size_t n = utf8Length(text, i);
            if (n) {
                out.append(text.substr(i, n));
                i += n;
            } else {
                appendUtf8(0xFFFD, out);
                // Only one byte is skipped, so the next byte is tried again as a possible sequence
                // start.
                ++i;
            }
            continue;
        }
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            if (c < 0x20 || c == 0x7F)
                appendUtf8(0xFFFD, out);
            else
                out += char(c);
        }
        ++i;
    }
    return out;
}

std::string fileUri(std::string_view directory)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out = "file://";
    for (const char ch : directory) {
        const unsigned char c = static_cast<unsigned char>(ch);
        // The c < 0x80 test stops a locale-dependent isalnum from passing high bytes.
        if (std::isalnum(c) && c < 0x80)
            out += char(c);
        else if (std::strchr("-._~/", c) && c)
            out += char(c);
        else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Converts 100 ns ticks since 1601 to UTC text in whole seconds. Zero, times before 1970 and
// failed conversions give empty text, and the header then omits startTimeStamp. For example,
// kUnixEpoch + 10000000 gives "1970-01-01T00:00:01Z".
std::string dateTimeOfFileTime(uint64_t fileTime)
{
    if (fileTime == 0)
        return {};
    constexpr uint64_t kUnixEpoch = 116444736000000000ULL; // 1970-01-01 in 100-ns since 1601
    if (fileTime < kUnixEpoch)
        return {};
    const std::time_t t = std::time_t((fileTime - kUnixEpoch) / 10000000ULL);
    std::tm tm{};
    if (!gmtime_r(&t, &tm))
        return {};
    char text[32];
    if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm) == 0)
        return {};
    return text;
}

// Appends base64 with '=' padding. The output grows once by 4 characters per started group of 3
// bytes, so 16 bytes take 24 characters.
void appendBase64(const unsigned char *data, size_t n, std::string &out)
{
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const size_t start = out.size();
    out.resize(start + (n + 2) / 3 * 4);
    char *o = out.data() + start;
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
        *o++ = table[v >> 18];
        *o++ = table[(v >> 12) & 63];
        *o++ = table[(v >> 6) & 63];
        *o++ = table[v & 63];
    }
    // A trailing single byte yields two characters plus "==", and two trailing bytes yield three
    // characters plus "=".
    if (i < n) {
        uint32_t v = uint32_t(data[i]) << 16;
        if (i + 1 < n)
            v |= uint32_t(data[i + 1]) << 8;
        *o++ = table[v >> 18];
        *o++ = table[(v >> 12) & 63];
        *o++ = i + 1 < n ? table[(v >> 6) & 63] : '=';
        *o++ = '=';
    }
}

std::string numberText(double value)
{
    if (!std::isfinite(value))
        value = 0; // xs:double allows INF and NaN, but not every reader does
    char text[32];
    // to_chars without a precision gives the shortest text that reads back as the same double. 32
    // characters hold any double.
    const auto r = std::to_chars(text, text + sizeof text, value);
    return std::string(text, r.ptr);
}

// All fields are zero for an empty spectrum. The base peak is the first index of the highest
// intensity, because only strictly larger values replace it. TIC is the plain sum.
void summarize(const double *mz, const double *intensity, size_t n, SpectrumInfo &info)
{
    info.LowestMz = info.HighestMz = info.BasePeakMz = info.BasePeakIntensity = info.TotalIonCurrent = 0;
    if (n == 0)
        return;
    info.LowestMz = *std::min_element(mz, mz + n);
    info.HighestMz = *std::max_element(mz, mz + n);
    size_t top = 0;
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
        sum += intensity[i];
        if (intensity[i] > intensity[top])
            top = i;
    }
    info.BasePeakMz = mz[top];
    info.BasePeakIntensity = intensity[top];
    info.TotalIonCurrent = sum;
}

// ---------------------------------------------------------------------------------------------

Writer::Writer(Sink sink, const Header &header) : m_sink(std::move(sink)), m_header(header)
{
    const Header &h = m_header;
    const Term &representation = h.Centroided ? kCentroid : kProfile;
    std::string s;
    s += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<indexedmzML xmlns=\"http://psi.hupo.org/ms/mzml\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xsi:schemaLocation=\"http://psi.hupo.org/ms/mzml "
         "http://psidev.info/files/ms/mzML/xsd/mzML1.1.2_idx.xsd\">\n"
         "  <mzML xmlns=\"http://psi.hupo.org/ms/mzml\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xsi:schemaLocation=\"http://psi.hupo.org/ms/mzml "
         "http://psidev.info/files/ms/mzML/xsd/mzML1.1.0.xsd\" id=\"";
    s += xmlText(h.Title);
    s += "\" version=\"1.1.0\">\n"
         "    <cvList count=\"2\">\n"
         "      <cv id=\"MS\" fullName=\"Proteomics Standards Initiative Mass Spectrometry Ontology\" "
         "version=\"4.1.28\" "
         "URI=\"https://raw.githubusercontent.com/HUPO-PSI/psi-ms-CV/master/psi-ms.obo\"/>\n"
         "      <cv id=\"UO\" fullName=\"Unit Ontology\" "
         "URI=\"https://raw.githubusercontent.com/bio-ontology-research-group/unit-ontology/master/"
         "unit.obo\"/>\n"
         "    </cvList>\n"
         "    <fileDescription>\n"
         "      <fileContent>\n";
    cvParam(s, "        ", kMs1Spectrum);
    cvParam(s, "        ", representation);
    s += "      </fileContent>\n"
         "      <sourceFileList count=\"1\">\n"
         "        <sourceFile id=\"SF1\" name=\"";
    s += xmlText(h.SourceName);
    s += "\" location=\"";
    // The location is percent-encoded as a URI first, then escaped for XML.
    s += xmlText(fileUri(h.SourceDirectory));
    s += "\">\n";
    // The vocabulary has no term for the recorder's HDF5 files: the general term, named in a
    // user parameter.
    cvParam(s, "          ", kFileFormat);
    cvParam(s, "          ", kNoNativeId);
    cvParam(s, "          ", kSha1, h.SourceSha1);
    s += "          <userParam name=\"source file format\" value=\"CorvixRec HDF5\" type=\"xsd:string\"/>\n";
    s += "        </sourceFile>\n"
         "      </sourceFileList>\n"
         "    </fileDescription>\n"
         "    <softwareList count=\"1\">\n"
         "      <software id=\"CorvixViewer\" version=\"";
    s += xmlText(h.SoftwareVersion);
    s += "\">\n";
    cvParam(s, "        ", kCustomSoftware, "Corvix Viewer");
    s += "      </software>\n"
         "    </softwareList>\n"
         "    <instrumentConfigurationList count=\"1\">\n"
         "      <instrumentConfiguration id=\"IC1\">\n";
    cvParam(s, "        ", kInstrumentModel);
    s += "        <componentList count=\"3\">\n"
         "          <source order=\"1\">\n";
    cvParam(s, "            ", kIonizationType);
    s += "          </source>\n"
         "          <analyzer order=\"2\">\n";
    cvParam(s, "            ", kTimeOfFlight);
    s += "          </analyzer>\n"
         "          <detector order=\"3\">\n";
    cvParam(s, "            ", kDetectorType);
    s += "          </detector>\n"
         "        </componentList>\n"
         "        <softwareRef ref=\"CorvixViewer\"/>\n"
         "      </instrumentConfiguration>\n"
         "    </instrumentConfigurationList>\n"
         "    <dataProcessingList count=\"1\">\n"
         "      <dataProcessing id=\"CorvixViewerExport\">\n"
         "        <processingMethod order=\"1\" softwareRef=\"CorvixViewer\">\n";
    cvParam(s, "          ", kConversion);
    // Peak picking is listed only for centroided exports.
    if (h.Centroided)
        cvParam(s, "          ", kPeakPicking);
    s += "        </processingMethod>\n"
         "      </dataProcessing>\n"
         "    </dataProcessingList>\n"
         "    <run id=\"run1\" defaultInstrumentConfigurationRef=\"IC1\" defaultSourceFileRef=\"SF1\"";
    if (!h.StartTimeStamp.empty()) {
        s += " startTimeStamp=\"";
        s += xmlText(h.StartTimeStamp);
        s += '"';
    }
    s += ">\n"
         "      <spectrumList count=\"";
    // The count is announced before any spectrum, and writeSpectrum and finish hold the writer to
    // it exactly.
    s += std::to_string(h.SpectrumCount);
    s += "\" defaultDataProcessingRef=\"CorvixViewerExport\">\n";
    // The header goes through put like everything else, so offsets and the checksum include it.
    put(s);
    // The reservation is capped at 2^20 offsets, so a huge announced count does not reserve memory
    // up front.
    m_spectrumOffsets.reserve(size_t(std::min<uint64_t>(h.SpectrumCount, 1u << 20)));
}

Writer::~Writer() = default;

// Every byte must pass through here in order. Otherwise the index offsets and the checksum would
// not match the file the sink receives.
void Writer::put(std::string_view text)
{
    m_sink(text);
    m_hash.add(text);
    m_offset += text.size();
}

// Stores the raw bytes of the doubles as base64, zlib-compressed first when the header asks for
// it. Count is kept separately for defaultArrayLength.
void Writer::encode(const double *values, size_t n, EncodedArray &out)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(values);
    const size_t size = n * sizeof(double);
    out.Count = n;
    out.Base64.clear();
    if (!m_header.Compressed) {
        appendBase64(bytes, size, out.Base64);
        return;
    }
    uLongf zipped = compressBound(uLong(size));
    // Sizes too large for zlib's uLong length argument are rejected before allocating.
    if (size > (uLong(-1) >> 1))
        throw MzmlError("Spectrum too large for zlib");
    // m_zipped is reused across arrays. compress2 sets zipped to the actual compressed size.
    m_zipped.resize(zipped);
    if (compress2(m_zipped.data(), &zipped, bytes, uLong(size), kZlibLevel) != Z_OK)
        throw MzmlError("zlib compression failed");
    appendBase64(m_zipped.data(), zipped, out.Base64);
}

void Writer::writeSpectrum(const SpectrumInfo &info, const EncodedArray &mz, const EncodedArray &intensity)
{
    // The offsets recorded so far count the spectra, so one spectrum too many is rejected before
    // anything is written.
    if (m_spectrumOffsets.size() >= m_header.SpectrumCount)
        throw MzmlError("More spectra than announced");
    if (mz.Count != intensity.Count)
        throw MzmlError("The m/z and intensity arrays differ in length");
    const uint64_t index = m_spectrumOffsets.size();
    // Eight spaces of indentation precede "<spectrum", so the recorded offset points at the tag
    // itself.
    m_spectrumOffsets.push_back(m_offset + 8); // past the indentation, at "<spectrum"
    const Term &compression = m_header.Compressed ? kZlib : kNoCompression;
    std::string &s = m_text;
    s.clear();
    s += "        <spectrum index=\"";
    s += std::to_string(index);
    s += "\" id=\"";
    s += xmlText(info.Id);
    s += "\" defaultArrayLength=\"";
    s += std::to_string(mz.Count);
    s += "\">\n";
    const char *in = "          ";
    cvParam(s, in, kMsLevel, "1");
    cvParam(s, in, kMs1Spectrum);
    cvParam(s, in, m_header.Centroided ? kCentroid : kProfile);
    // The summary parameters are left out for empty spectra.
    if (mz.Count > 0) {
        cvParam(s, in, kLowestMz, numberText(info.LowestMz), &kUnitMz);
        cvParam(s, in, kHighestMz, numberText(info.HighestMz), &kUnitMz);
        cvParam(s, in, kBasePeakMz, numberText(info.BasePeakMz), &kUnitMz);
        cvParam(s, in, kBasePeakIntensity, numberText(info.BasePeakIntensity), &kUnitCounts);
        cvParam(s, in, kTic, numberText(info.TotalIonCurrent));
    }
    s += "          <scanList count=\"1\">\n";
    cvParam(s, "            ", info.Averaged ? kMeanOfSpectra : kNoCombination);
    s += "            <scan>\n";
    cvParam(s, "              ", kScanStartTime, numberText(info.ScanStartTime), &kUnitSecond);
    s += "            </scan>\n"
         "          </scanList>\n"
         "          <binaryDataArrayList count=\"2\">\n";
    // Each array's header text is flushed before its base64 is put directly, so the large payload
    // is never copied into s. s then restarts with the closing tags, which lead the next array's
    // text or the final put.
    auto array = [&](const EncodedArray &a, const Term &kind, const Term *unit) {
        s += "            <binaryDataArray encodedLength=\"";
        s += std::to_string(a.Base64.size());
        s += "\">\n";
        cvParam(s, "              ", kFloat64);
        cvParam(s, "              ", compression);
        cvParam(s, "              ", kind, {}, unit);
        s += "              <binary>";
        put(s);
        put(a.Base64);
        s.assign("</binary>\n"
                 "            </binaryDataArray>\n");
    };
    array(mz, kMzArray, &kUnitMz);
    array(intensity, kIntensityArray, &kUnitCounts);
    s += "          </binaryDataArrayList>\n"
         "        </spectrum>\n";
    put(s);
}

void Writer::finish(const std::function<std::string(uint64_t)> &idOf)
{
    if (m_spectrumOffsets.size() != m_header.SpectrumCount)
        throw MzmlError("Fewer spectra than announced");
    put("      </spectrumList>\n"
        "    </run>\n"
        "  </mzML>\n");
    // Two spaces of indentation precede "<indexList", so this offset points at the tag.
    const uint64_t indexListOffset = m_offset + 2;
    std::string s = "  <indexList count=\"1\">\n"
                    "    <index name=\"spectrum\">\n";
    for (uint64_t i = 0; i < m_spectrumOffsets.size(); ++i) {
        s += "      <offset idRef=\"";
        s += xmlText(idOf(i));
        s += "\">";
        s += std::to_string(m_spectrumOffsets[i]);
        s += "</offset>\n";
        // The text is flushed once it passes 64 KiB, so a long index never builds one huge string.
        if (s.size() > (1u << 16)) {
            put(s);
            s.clear();
        }
    }
    s += "    </index>\n"
         "  </indexList>\n"
         "  <indexListOffset>";
    s += std::to_string(indexListOffset);
    s += "</indexListOffset>\n"
         "  <fileChecksum>";
    // The checksum covers the file up to and including the opening tag of its own element.
    put(s);
    // hex() finishes a copy of the hash, covering every byte up to and including "<fileChecksum>".
    put(m_hash.hex() + "</fileChecksum>\n</indexedmzML>\n");
}

} // namespace corvix::mzml
