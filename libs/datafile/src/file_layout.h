// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Group, dataset and attribute names of the data files (docs/data-file-format.md).
namespace corvix::datafile::layout {

// A plain int, so it fits the 32-bit integer attributes that writeIntAttr stores.
inline constexpr int formatVersion = 1;

// pathExists treats this path as always existing and does not look it up.
inline constexpr const char *root = "/";
// Group paths are absolute: they start at the file root and resolve the same from any location id
// in the file.
inline constexpr const char *timing = "/TimingData";
inline constexpr const char *fullSpectra = "/FullSpectra";
inline constexpr const char *fullSpectra2 = "/FullSpectra2";
inline constexpr const char *peakGroup = "/PeakData";
// The '.' is part of the name. Only '/' separates components when pathExists walks a path.
inline constexpr const char *peakGroupNew = "/PeakData.new";
inline constexpr const char *rawGroup = "/RawData";
inline constexpr const char *logGroup = "/AcquisitionLog";
inline constexpr const char *calibGroup = "/MassCalibration";
inline constexpr const char *userGroup = "/RegUserData";
inline constexpr const char *otherSpectra = "/OtherSpectra";

// datasets, relative to their group
inline constexpr const char *tofData = "TofData";
// Dataset names are relative: pass the group's id as the location, or join them to the group path
// with a '/'.
inline constexpr const char *sumSpectrum = "SumSpectrum";
inline constexpr const char *peakTable = "PeakTable";
inline constexpr const char *peakData = "PeakData";
inline constexpr const char *peakData2 = "PeakData2";
inline constexpr const char *bufTimes = "BufTimes";
inline constexpr const char *nbrMemories = "NbrMemories";
inline constexpr const char *rawCh1 = "Ch1";
inline constexpr const char *rawCh2 = "Ch2";
inline constexpr const char *rawDesc = "Desc";
inline constexpr const char *logEntries = "Log";
inline constexpr const char *writeCalib = "WriteParams";
inline constexpr const char *writeCalibStats = "WriteStatistics";
inline constexpr const char *userData = "Data";
inline constexpr const char *userInfo = "Info";

// attributes
inline constexpr const char *attrVersion = "FileFormatVersion";
// Attribute names are matched exactly, case included, by the HDF5 lookups in h5_util.cpp.
inline constexpr const char *attrNbrSamples = "NbrSamples";
inline constexpr const char *attrNbrRawSamples = "NbrRawSamples";
inline constexpr const char *attrNbrWaveforms = "NbrWaveforms";
inline constexpr const char *attrNbrSegments = "NbrSegments";
inline constexpr const char *attrNbrBlocks = "NbrBlocks";
inline constexpr const char *attrNbrMemories = "NbrMemories";
inline constexpr const char *attrNbrBufs = "NbrBufs";
inline constexpr const char *attrNbrWrites = "NbrWrites";
inline constexpr const char *attrNbrRuns = "NbrRuns";
inline constexpr const char *attrCurrentRun = "CurrentRun";
inline constexpr const char *attrDaqHardware = "DaqHardware";
inline constexpr const char *attrDaqHardwareMode = "DaqHardwareMode";
inline constexpr const char *attrSegmentInterleave = "SegmentInterleave";
inline constexpr const char *attrTofPeriod = "TofPeriod";     // /TimingData, int ns
inline constexpr const char *attrBlockPeriod = "BlockPeriod"; // /TimingData, int64 ns
inline constexpr const char *attrSampleInterval = "SampleInterval";
inline constexpr const char *attrSingleIonSignal = "SingleIonSignal";
inline constexpr const char *attrCalibMode = "MassCalibMode";
// Spaces are legal in HDF5 attribute names, and these names must be spelled with them.
inline constexpr const char *attrCalibNbrParams = "MassCalibration nbrParameters";
// Parameter attribute names are this prefix followed by an index, which runs up to maxCalibParams.
inline constexpr const char *attrCalibParamPrefix = "MassCalibration p"; // p1 .. p16
inline constexpr const char *attrCalibA = "MassCalibration a";
inline constexpr const char *attrCalibB = "MassCalibration b";
inline constexpr const char *attrCalibNbrPoints = "MassCalibration nbrPoints";
inline constexpr const char *attrSourceName = "Name";
inline constexpr const char *attrSourceType = "Type";

// Highest parameter index used with attrCalibParamPrefix.
inline constexpr int maxCalibParams = 16;
inline constexpr int calibPointSlots = 32; // calibration-point attributes made with every file
// Byte width of fixed text fields, the same 256 that logEntryType gives the log text. These fields
// use null-terminated padding, so the terminator takes one of the bytes.
inline constexpr int textSlot = 256;
// Matches the 64-byte label field that peakParType builds.
inline constexpr int labelSlot = 64;

} // namespace corvix::datafile::layout
