/* SPDX-License-Identifier: GPL-3.0-or-later */
/* Tool library, chemistry half: element table, formulas, molecule masses, isotope patterns,
   mass decomposition, encoded ion-mobility decoding, library-search hand-off, return-code texts.
   Include through toollib.h, which defines TOOLLIB_API. All calls are thread-safe. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Formulas ---------------------------------------------------------------------------------
   A formula is a sequence of element symbols (H .. Fm, case-sensitive: "Co" cobalt, "CO" carbon
   and oxygen), isotope blocks such as "[13C]" (one atom of that isotope), and parenthesised
   groups, each optionally followed by a decimal count ("(CH3)2CO", "C6[13C]H12O6"). A trailing
   run of "+" or "-" gives the charge ("C2H5O+", "SO4--"). Blanks around the formula are ignored.
   At most 10 000 000 atoms, 32 nested parentheses and 100 charge signs. */

/* Monoisotopic mass (most abundant isotope of each element, or the named isotope of a block).
   For a charged formula the mass over charge of the ion, (M - z * 0.00054857990943) / |z|.
   4, or 7 for a malformed formula, 6 for null pointers. */
TOOLLIB_API int VmGetMoleculeMass(const char *formula, double *mass);

/* Isotope pattern of the formula (of the ion, in Th, when charged), sorted by mass; abundances
   in percent of the largest peak. mergeDistance: isotopologues closer than this (in u of the
   neutral molecule) become one peak at their abundance-weighted mean mass; 0 selects the default
   of 1e-5 u; at most 1. Peaks below 1e-7 % of the largest are left out.
   masses or abundances null: size query, *count = number of peaks, result 9. Otherwise the arrays
   hold *count entries; when that is too few, *count = the number needed and 9; else 4 and *count =
   the number written. 7 for a malformed formula or merge distance, 6 for null formula/count,
   11 (nothing written) when the pattern needs more work than a fixed bound allows: very large
   formulas rich in many-isotope elements, such as Sn10000000. The bound counts terms formed, not
   time, so a formula gets the same answer on every machine and under any load. */
TOOLLIB_API int VmGetIsotopePattern(const char *formula, double mergeDistance, int *count, double *masses,
                                    double *abundances);

/* Element table, atomic numbers 1 to 100. symbol gets at most 3 and name at most 16 characters
   with the terminating zero (either may be null). Isotope arrays as for VmGetIsotopePattern:
   null arrays or a too small *count give 9 and the count; masses in u ascending, abundances in
   percent. *mainIsotope (may be null) = index of the most abundant isotope. 8 for a bad number. */
TOOLLIB_API int VmGetElementInfo(int atomicNumber, char *symbol, char *name, int *count, double *masses,
                                 double *abundances, int *mainIsotope);

/* ---- Mass decomposition -----------------------------------------------------------------------
   Finds every composition (count vector over the building blocks) whose mass sum(count_i *
   atomMasses[i]) lies within targetMass +- tolerance (both in u; 0 <= tolerance <= targetMass).
   atomLabels: nbrAtoms labels packed one after the other, each followed by a zero byte ("C\0H\0
   [13C]\0"); labels are element symbols or isotope blocks. Filters (nbrFilters parallel entries):
   filterElement1[k] is a block index; filterElement2[k] = -1 makes a count filter
   (min <= count1 <= max), a block index a ratio filter (min <= count1 / count2 <= max, where a
   zero count2 gives the ratio 0 when count1 is 0 too and is rejected otherwise).
   Results are ordered by absolute mass error, then by composition; at most 10 000 are kept (the
   closest), and a search that reaches its work limit stops there. *nbrResults = number found.
   4, or 12 when the list was cut; 6/7 for bad arguments (no blocks, non-positive or non-finite
   masses, absurd tolerance, filters naming unknown blocks). The results stay until the next call. */
TOOLLIB_API int VmDecomposeMass(double targetMass, double tolerance, int nbrAtoms, const double *atomMasses,
                                const char *atomLabels, int nbrFilters, const int *filterElement1,
                                const int *filterElement2, const double *filterMin, const double *filterMax,
                                int *nbrResults);

/* Result index of the last decomposition: text = the formula in Hill order (carbon, hydrogen, then
   alphabetical; isotope blocks after their element), counts of 1 omitted. *length in: buffer
   size; out: the size needed including the zero byte; 9 (and nothing written) when too short.
   *mass = the composition's mass, *massError = mass - target. 8 for a bad index. */
TOOLLIB_API int VmGetComposition(int index, char *text, int *length, double *mass, double *massError);

/* ---- Encoded ion mobility ---------------------------------------------------------------------
   The ion gate follows a maximum-length shift-register sequence. seqPar1 = L + 32 * M + 2048 * T
   with L the register length in bits (2..20), M the multiplier (1..63: each sequence bit lasts M
   segments), T the feedback tap mask (bit i set: register bit i enters the feedback parity);
   seqPar2 = the initial register R (non-zero, L bits). Each step outputs bit 0 of the register
   and shifts right, feeding the parity of (register & T) into bit L-1. T must give the full
   period N = 2^L - 1; the gate sequence g then has N * M segments, g[j] = bit floor(j / M).
   An encoded profile y of a mobility profile x is y[i] = sum_j g[j] x[(i - j) mod NM]. */

/* Returns the gate sequence (0 or 1 per segment). sequence null or *length too small: *length =
   N * M and 9. 7 for parameters that give no maximum-length sequence. */
TOOLLIB_API int VmEncImsGetSequence(int seqPar1, int seqPar2, int *length, unsigned char *sequence);

/* Decodes nbrProfiles encoded profiles of N * M segments in place. layout 2: profiles is a float
   array, segment-major (value of profile p at segment s at [s * nbrProfiles + p]); layout 4: an
   array of nbrProfiles pointers to double rows. Decoding inverts the sequence exactly for each of
   the M segment phases, giving the moving average over M segments of x (x itself for M = 1).
   method 0: decoded values as they are; method 1: values below threshold are set to 0.
   operationMode must be 2 (encoded). 6/7 for bad arguments. */
TOOLLIB_API int VmEncImsCorrelateMultiProfiles(void *profiles, int layout, int nbrProfiles, int method,
                                               float threshold, int operationMode, int seqPar1, int seqPar2);

/* Frees the decoder's cached tables. */
TOOLLIB_API void VmEncImsCleanup(void);

/* ---- Library search ---------------------------------------------------------------------------
   Hands a stick spectrum (n masses and heights; sticks with height <= 0 are left out) to the
   mass-spectral search program named by [NISTMS] Path32 in Wine's win.ini ($WINEPREFIX, default
   ~/.wine). The spectrum goes to CORVIXSP.MSP in that program folder and the program's automatic
   import files (AUTOIMP.MSD, CORVIXFS.FIL) are written there too. startProgram != 0 then starts
   the program under Wine (the launcher is "wine" on the PATH, or $CORVIX_WINE), detached;
   waitForExit != 0 waits for it to end (4 when it exits with status 0, else 5). 14 when the program
   is not installed or the launcher is missing, 10 when a file cannot be written or the program not
   started, 13 without sticks, 6/7 for bad arguments. */
TOOLLIB_API int VmNistLibrarySearch(int n, const double *masses, const double *heights, int startProgram,
                                    int waitForExit);

/* ---- Return codes ------------------------------------------------------------------------------ */

/* Text for a return code of the libraries; an unknown code gives "unknown return code". The text
   is a constant that lives as long as the library. */
TOOLLIB_API const char *VmTranslateReturnValue(int code);

#ifdef __cplusplus
}
#endif
