// SPDX-License-Identifier: GPL-3.0-or-later
#include "fuzzed_data_file.h"

#include "corvix_types.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <hdf5.h>
#include <string>
#include <vector>

namespace corvix::fuzz {

namespace {

// Elements written into a dataset; beyond that the dataset is declared but left unwritten.
constexpr int64_t kMaxWritten = 1 << 14;

// Wraps the provider, and every method draws from the same byte stream in the order it is called.
// The layout of the resulting file therefore depends on the call order in writeFuzzedDataFile.
// Reordering those calls changes what existing corpus inputs build.
class Builder
{
  public:
    // Holds only a reference, so the provider must outlive the Builder.
    explicit Builder(FuzzedDataProvider &in) : m_in(in) {}

    // A dimension: mostly the expected value, sometimes near it or anything at all.
    int count(int expected)
    {
        // Selectors 0 to 12 return expected; 13 returns any int; 14 returns a boundary value; 15
        // returns expected ±2. For example, expected 64 with a draw of -2 gives 62.
        switch (m_in.ConsumeIntegralInRange(0, 15)) {
        case 13:
            return m_in.ConsumeIntegral<int>();
        case 14:
            return m_in.PickValueInArray({0, -1, 1 << 24, (1 << 24) + 1, 1 << 30, INT_MAX, INT_MIN});
        case 15:
            return expected + m_in.ConsumeIntegralInRange(-2, 2);
        default:
            return expected;
        }
    }

    double number()
    {
        // Six selectors in eight give a value in [0, 1e4]. Selector 6 gives zero, a negative, NaN,
        // an infinity or an extreme magnitude; 7 gives any double.
        switch (m_in.ConsumeIntegralInRange(0, 7)) {
        case 6:
            return m_in.PickValueInArray<double>(
                {0.0, -1.0, NAN, INFINITY, -INFINITY, 1e308, -1e308, 5e-324});
        case 7:
            return m_in.ConsumeFloatingPoint<double>();
        default:
            return m_in.ConsumeFloatingPointInRange(0.0, 1e4);
        }
    }

    // An integer attribute, or one of the wrong type, or none.
    void intAttribute(hid_t loc, const char *name, int value)
    {
        // Selectors 0 to 26 write the correct int. 27 omits the attribute; 28 writes it as text;
        // 29 as a double; 30 as a 64-bit value; 31 as a three-element array.
        switch (m_in.ConsumeIntegralInRange(0, 31)) {
        case 27:
            return;
        case 28:
            stringAttribute(loc, name, std::to_string(value));
            return;
        case 29: {
            const double d = number();
            attribute(loc, name, H5T_NATIVE_DOUBLE, &d);
            return;
        }
        case 30: {
            const int64_t big = m_in.ConsumeIntegral<int64_t>();
            attribute(loc, name, H5T_NATIVE_INT64, &big);
            return;
        }
        // Builds its own dataspace, because attribute() only makes scalar ones.
        case 31: { // an array where a scalar belongs
            const int values[3] = {value, value, value};
            const hsize_t dim = 3;
            const hid_t space = H5Screate_simple(1, &dim, nullptr);
            const hid_t a = H5Acreate2(loc, name, H5T_NATIVE_INT, space, H5P_DEFAULT, H5P_DEFAULT);
            H5Awrite(a, H5T_NATIVE_INT, values);
            H5Aclose(a);
            H5Sclose(space);
            return;
        }
        default:
            attribute(loc, name, H5T_NATIVE_INT, &value);
        }
    }

    // A 64-bit stamp or period: mostly the given value, sometimes anything.
    void int64Attribute(hid_t loc, const char *name, int64_t value)
    {
        // Selectors 0 to 13 keep the given value, 14 omits the attribute and 15 replaces the
        // value.
        switch (m_in.ConsumeIntegralInRange(0, 15)) {
        case 14:
            return;
        case 15:
            value = m_in.ConsumeIntegral<int64_t>();
            break;
        default:
            break;
        }
        attribute(loc, name, H5T_NATIVE_INT64, &value);
    }

    void doubleAttribute(hid_t loc, const char *name, double value)
    {
        // One time in sixteen the attribute is omitted.
        if (m_in.ConsumeIntegralInRange(0, 15) == 15)
            return;
        attribute(loc, name, H5T_NATIVE_DOUBLE, &value);
    }

    void floatAttribute(hid_t loc, const char *name, float value)
    {
        if (m_in.ConsumeIntegralInRange(0, 15) == 15)
            return;
        attribute(loc, name, H5T_NATIVE_FLOAT, &value);
    }

    void stringAttribute(hid_t loc, const char *name, const std::string &text)
    {
        // A fixed-length string type sized to the text. Empty text gets size one and is written
        // from the empty literal.
        const hid_t type = H5Tcopy(H5T_C_S1);
        H5Tset_size(type, text.empty() ? 1 : text.size()); // not always NUL-terminated
        attribute(loc, name, type, text.empty() ? "" : text.data());
        H5Tclose(type);
    }

    std::string text(std::size_t max) { return m_in.ConsumeRandomLengthString(max); }

    // A dataset of rank dims.size() (float32, or another type when the input says so), chunked so
    // that huge declared extents cost nothing; filled from the input when small.
    void dataset(hid_t loc, const char *name, std::vector<int64_t> dims, hid_t type = H5T_NATIVE_FLOAT)
    {
        // One time in 32 the last dimension is dropped. A one-dimensional request then becomes
        // rank 0, which the code below handles.
        if (m_in.ConsumeIntegralInRange(0, 31) == 31)
            dims.pop_back(); // wrong rank
        // One time in 32 the element type is replaced.
        if (m_in.ConsumeIntegralInRange(0, 31) == 31)
            type = m_in.PickValueInArray<hid_t>({H5T_NATIVE_INT16, H5T_NATIVE_DOUBLE, H5T_NATIVE_UINT8});
        std::vector<hsize_t> extent, chunk;
        double total = 1;
        // Any dimension that is negative or above 2^32 abandons the whole dataset. total is a
        // double, so the product cannot wrap.
        for (int64_t d : dims) {
            if (d < 0 || d > (int64_t{1} << 32))
                return; // HDF5 cannot describe it; the attributes alone carry the lie
            extent.push_back(static_cast<hsize_t>(d));
            chunk.push_back(1);
            total *= static_cast<double>(d);
        }
        // Rank 0 becomes a one-element, rank-1 dataset.
        if (dims.empty()) {
            extent.push_back(1);
            chunk.push_back(1);
        }
        // Chunks are 1 in every dimension except the last, which gets up to 4096. For example,
        // extent {3,2,2,5000} gives chunk {1,1,1,4096}. Chunks never written take no space, so
        // huge extents stay cheap.
        if (!chunk.empty())
            chunk.back() = std::max<hsize_t>(1, std::min<hsize_t>(extent.back(), 4096));
        const hid_t space = H5Screate_simple(static_cast<int>(extent.size()), extent.data(), nullptr);
        const hid_t props = H5Pcreate(H5P_DATASET_CREATE);
        bool ok = true;
        // Chunking is set only when every extent is positive; a dataset with a zero extent is
        // created without it.
        for (hsize_t e : extent)
            ok = ok && e > 0;
        if (ok)
            H5Pset_chunk(props, static_cast<int>(chunk.size()), chunk.data());
        const hid_t set = H5Dcreate2(loc, name, type, space, H5P_DEFAULT, props, H5P_DEFAULT);
        // Because of &&, present() draws a byte only for a dataset that was created and holds 1 to
        // 16384 elements.
        if (set >= 0 && total > 0 && total <= static_cast<double>(kMaxWritten) && present()) {
            // Values are drawn as doubles and H5Dwrite converts them to the dataset's type. One
            // value in 16 comes from number(), so it may be NaN or huge.
            std::vector<double> values(static_cast<std::size_t>(total));
            for (double &v : values)
                v = m_in.ConsumeIntegralInRange(0, 15) == 15 ? number()
                                                             : m_in.ConsumeIntegralInRange(0, 1000);
            H5Dwrite(set, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
        }
        if (set >= 0)
            H5Dclose(set);
        H5Pclose(props);
        H5Sclose(space);
    }

    // A compound dataset of records with a 64-byte label and three floats: the peak table.
    void peakTable(hid_t loc, int64_t rows)
    {
        // Any row count outside 0..2^32 writes no peak table.
        if (rows < 0 || rows > (int64_t{1} << 32))
            return;
        const hid_t label = H5Tcopy(H5T_C_S1);
        H5Tset_size(label, 64);
        // The compound type uses TPeakPar's own offsets and size, so the vector is written as it
        // stands.
        const hid_t type = H5Tcreate(H5T_COMPOUND, sizeof(TPeakPar));
        H5Tinsert(type, "label", offsetof(TPeakPar, Label), label);
        H5Tinsert(type, "mass", offsetof(TPeakPar, Mass), H5T_NATIVE_FLOAT);
        H5Tinsert(type, "lower integration limit", offsetof(TPeakPar, LowBorder), H5T_NATIVE_FLOAT);
        // One time in sixteen the upper limit member is left out of the file type; the write then
        // skips that field.
        if (m_in.ConsumeIntegralInRange(0, 15) != 15)
            H5Tinsert(type, "upper integration limit", offsetof(TPeakPar, HighBorder), H5T_NATIVE_FLOAT);
        const hsize_t dim = static_cast<hsize_t>(rows), chunk = 64;
        const hid_t space = H5Screate_simple(1, &dim, nullptr);
        const hid_t props = H5Pcreate(H5P_DATASET_CREATE);
        if (rows > 0)
            H5Pset_chunk(props, 1, &chunk);
        const hid_t set = H5Dcreate2(loc, "PeakTable", type, space, H5P_DEFAULT, props, H5P_DEFAULT);
        // Contents are written only for 1 to 256 rows; larger tables are declared but left
        // unwritten.
        if (set >= 0 && rows > 0 && rows <= 256) {
            std::vector<TPeakPar> peaks(static_cast<std::size_t>(rows));
            for (TPeakPar &p : peaks) {
                const std::string l = text(80); // may fill all 64 bytes without a NUL
                // Copies up to 64 bytes, padded with zeros. An 80-character draw can fill the
                // whole label.
                for (std::size_t i = 0; i < sizeof p.Label; ++i)
                    p.Label[i] = i < l.size() ? l[i] : 0;
                p.Mass = static_cast<float>(number());
                // Each border is moved by a draw in [-1, 2], so the limits can be inverted. For
                // example, mass 100 with draws -1 and -1 gives low 101 and high 99.
                p.LowBorder = p.Mass - static_cast<float>(m_in.ConsumeFloatingPointInRange(-1.0, 2.0));
                p.HighBorder = p.Mass + static_cast<float>(m_in.ConsumeFloatingPointInRange(-1.0, 2.0));
            }
            H5Dwrite(set, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, peaks.data());
        }
        if (set >= 0)
            H5Dclose(set);
        H5Pclose(props);
        H5Sclose(space);
        H5Tclose(type);
        H5Tclose(label);
    }

    // The acquisition log: declared entries may far exceed the written ones.
    void log(hid_t loc, int64_t rows)
    {
        if (rows < 0 || rows > (int64_t{1} << 32))
            return;
        // The in-memory record that the compound type below describes, field by field.
        struct Entry
        {
            int64_t stamp;
            char text[256];
        };
        const hid_t str = H5Tcopy(H5T_C_S1);
        H5Tset_size(str, 256);
        const hid_t type = H5Tcreate(H5T_COMPOUND, sizeof(Entry));
        H5Tinsert(type, "timestamp", offsetof(Entry, stamp), H5T_NATIVE_INT64);
        H5Tinsert(type, "text", offsetof(Entry, text), str);
        // An unlimited maximum extent requires chunking, so H5Pset_chunk is called even for zero
        // rows.
        const hsize_t dim = static_cast<hsize_t>(rows), chunk = 64, maxDim = H5S_UNLIMITED;
        const hid_t space = H5Screate_simple(1, &dim, &maxDim);
        const hid_t props = H5Pcreate(H5P_DATASET_CREATE);
        H5Pset_chunk(props, 1, &chunk);
        const hid_t set = H5Dcreate2(loc, "Log", type, space, H5P_DEFAULT, props, H5P_DEFAULT);
        // At most 64 entries are written, whatever number is declared.
        if (set >= 0 && rows > 0 && rows <= 64) {
            std::vector<Entry> entries(static_cast<std::size_t>(rows));
            for (Entry &e : entries) {
                e.stamp = m_in.ConsumeIntegral<int64_t>();
                const std::string t = text(300);
                for (std::size_t i = 0; i < sizeof e.text; ++i)
                    e.text[i] = i < t.size() ? t[i] : 0;
            }
            H5Dwrite(set, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, entries.data());
        }
        if (set >= 0)
            H5Dclose(set);
        H5Pclose(props);
        H5Sclose(space);
        H5Tclose(type);
        H5Tclose(str);
    }

    // Each of these draws one bool; present() is true when flag() would be false.
    bool flag() { return m_in.ConsumeBool(); }
    bool present() { return !m_in.ConsumeBool(); }
    int small(int max) { return m_in.ConsumeIntegralInRange(0, max); }

  private:
    // Writes a scalar attribute. If creation fails, nothing is written, but the dataspace is still
    // closed.
    void attribute(hid_t loc, const char *name, hid_t type, const void *value)
    {
        const hid_t space = H5Screate(H5S_SCALAR);
        const hid_t a = H5Acreate2(loc, name, type, space, H5P_DEFAULT, H5P_DEFAULT);
        if (a >= 0) {
            H5Awrite(a, type, value);
            H5Aclose(a);
        }
        H5Sclose(space);
    }

    FuzzedDataProvider &m_in;
};

hid_t group(hid_t file, const char *name)
{
    return H5Gcreate2(file, name, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
}

} // namespace

// Draws the true sizes first: samples 1 to 65, segments and buffers 1 to 5, writes 1 to 4, peaks 1
// to 6. Attributes and datasets then each perturb these through count() on their own.
void writeFuzzedDataFile(FuzzedDataProvider &in, const std::string &path)
{
    Builder b(in);
    const int samples = b.small(64) + 1, segments = b.small(4) + 1, bufs = b.small(4) + 1;
    const int writes = b.small(3) + 1, peaks = b.small(5) + 1;
    const bool secondTof = b.flag();

    // H5F_ACC_TRUNC replaces the previous input's file at the same path.
    const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    if (file < 0)
        return;
    // What the attributes claim; the datasets get their own, possibly different, shapes.
    const int nS = b.count(samples), nSeg = b.count(segments), nB = b.count(bufs), nW = b.count(writes);
    b.intAttribute(file, "FileFormatVersion", 1);
    b.intAttribute(file, "NbrSamples", nS);
    b.intAttribute(file, "NbrRawSamples", b.count(samples));
    b.intAttribute(file, "NbrSegments", nSeg);
    b.intAttribute(file, "NbrBufs", nB);
    b.intAttribute(file, "NbrWrites", nW);
    b.intAttribute(file, "NbrWaveforms", b.count(1));
    b.intAttribute(file, "NbrBlocks", b.count(1));
    b.intAttribute(file, "NbrMemories", b.count(1));
    b.intAttribute(file, "SegmentInterleave", b.count(1));
    b.intAttribute(file, "DaqHardware", b.count(0));
    b.stringAttribute(file, "IonMode", b.text(300));
    b.stringAttribute(file, "DAQ Hardware", b.text(40));

    // dS, dSeg, dB and dW are shared by TofData, FullSpectra2 and PeakData, so those datasets
    // agree with each other even when they disagree with the attributes.
    const int dS = b.count(samples), dSeg = b.count(segments), dB = b.count(bufs), dW = b.count(writes);
    const hid_t full = group(file, "/FullSpectra");
    b.doubleAttribute(full, "SampleInterval", b.flag() ? b.number() : 1e-9);
    b.floatAttribute(full, "SingleIonSignal", static_cast<float>(b.flag() ? b.number() : 1.0));
    b.intAttribute(full, "MassCalibMode", b.count(0));
    b.intAttribute(full, "MassCalibration nbrParameters", b.count(2));
    // All sixteen parameters are offered, whatever nbrParameters claims. p1 is offset by 500.
    for (int k = 1; k <= 16; ++k) {
        const std::string name = "MassCalibration p" + std::to_string(k);
        b.doubleAttribute(full, name.c_str(), k == 1 ? 500.0 + b.number() : b.number());
    }
    // count(0) is mostly zero. At most four m/t/l triples are written, and none when the claim is
    // zero or negative.
    const int points = b.count(0);
    b.intAttribute(full, "MassCalibration nbrPoints", points);
    for (int k = 1; k <= std::min(points, 4); ++k) {
        b.doubleAttribute(full, ("MassCalibration m" + std::to_string(k)).c_str(), b.number());
        b.doubleAttribute(full, ("MassCalibration t" + std::to_string(k)).c_str(), b.number());
        b.stringAttribute(full, ("MassCalibration l" + std::to_string(k)).c_str(), b.text(300));
    }
    // Dimension order is write, buffer, segment, sample.
    b.dataset(full, "TofData", {dW, dB, dSeg, dS});
    if (b.present())
        b.dataset(full, "SumSpectrum", {b.count(samples)}, H5T_NATIVE_DOUBLE);
    H5Gclose(full);

    if (secondTof) {
        const hid_t full2 = group(file, "/FullSpectra2");
        b.doubleAttribute(full2, "SampleInterval", 1e-9);
        b.intAttribute(full2, "MassCalibMode", b.count(0));
        b.intAttribute(full2, "MassCalibration nbrParameters", b.count(2));
        b.doubleAttribute(full2, "MassCalibration p1", b.number());
        b.dataset(full2, "TofData", {b.count(writes), dB, dSeg, dS});
        H5Gclose(full2);
    }

    const hid_t timing = group(file, "/TimingData");
    b.intAttribute(timing, "TofPeriod", b.count(20000));
    b.int64Attribute(timing, "AcquisitionTimeZero", 132000000000000000); // 2019, in 100 ns since 1601
    b.int64Attribute(timing, "BlockPeriod", 1000000);
    b.intAttribute(timing, "TimingMode", b.count(0));
    b.intAttribute(timing, "ImsOperationMode", b.count(0));
    b.intAttribute(timing, "ImsEncSeqPar1Buf1", b.count(3 + 32 + 2048 * 3));
    b.intAttribute(timing, "ImsEncSeqPar2Buf1", b.count(1));
    if (b.present())
        b.dataset(timing, "BufTimes", {b.count(writes), b.count(bufs)}, H5T_NATIVE_DOUBLE);
    if (b.present())
        b.dataset(timing, "NbrMemories", {b.count(writes), b.count(bufs)}, H5T_NATIVE_INT);
    H5Gclose(timing);

    // Each optional group below is left out when present() is false.
    if (b.present()) {
        const hid_t peak = group(file, "/PeakData");
        b.peakTable(peak, b.count(peaks));
        b.dataset(peak, "PeakData", {b.count(writes), dB, dSeg, b.count(peaks)});
        // PeakData2 is possible only when a second TOF group exists.
        if (secondTof && b.present())
            b.dataset(peak, "PeakData2", {b.count(writes), dB, dSeg, b.count(peaks)});
        H5Gclose(peak);
    }
    if (b.present()) {
        const hid_t calib = group(file, "/MassCalibration");
        b.dataset(calib, "WriteParams", {b.count(writes), b.count(17)}, H5T_NATIVE_DOUBLE);
        H5Gclose(calib);
    }
    if (b.present()) {
        const hid_t log = group(file, "/AcquisitionLog");
        // The declared row count is normally 1 to 4, but count() can push it anywhere.
        b.log(log, b.count(b.small(3) + 1));
        H5Gclose(log);
    }
    if (b.present()) {
        const hid_t raw = group(file, "/RawData");
        // The last dimension is segments × samples; for example, 3 × 20 gives 60.
        b.dataset(raw, "Ch1", {b.count(writes), b.count(bufs), b.count(segments * samples)},
                  H5T_NATIVE_UINT16);
        H5Gclose(raw);
    }
    if (b.present()) {
        const hid_t user = group(file, "/RegUserData");
        // One or two sources, named Source0000 and Source0001.
        const int sources = 1 + b.small(2);
        for (int s = 0; s < sources; ++s) {
            char name[16];
            std::snprintf(name, sizeof name, "Source%04d", s);
            const hid_t src = group(user, name);
            b.stringAttribute(src, "Name", b.text(300));
            // Mostly 0 or 1. Type 1 gets two-dimensional data; any other type gets a
            // three-dimensional set with a buffer axis.
            const int type = b.count(b.small(1));
            b.intAttribute(src, "Type", type);
            const int elements = b.count(b.small(4) + 1);
            if (type == 1)
                b.dataset(src, "Data", {b.count(writes), elements}, H5T_NATIVE_DOUBLE);
            else
                b.dataset(src, "Data", {b.count(writes), b.count(bufs), elements}, H5T_NATIVE_DOUBLE);
            H5Gclose(src);
        }
        H5Gclose(user);
    }
    // Every group is already closed, so this close finishes the file before the loader opens it.
    H5Fclose(file);
}

} // namespace corvix::fuzz
