// SPDX-License-Identifier: GPL-3.0-or-later
#include "block_reader.h"

namespace corvix::datafile {

std::vector<BufRun> selectBufs(int nbrBufs, int nbrWrites, IndexRange bufs, IndexRange writes, bool linked)
{
    std::vector<BufRun> runs;
    if (!linked) {
        if (!rangeValid(bufs, nbrBufs) || !rangeValid(writes, nbrWrites))
            return runs;
        // Each write gets one run over the same buf range, e.g. writes 2..3 and bufs 1..4 give
        // {2,1,4} and {3,1,4}.
        for (int w = writes.first; w <= writes.last; ++w)
            runs.push_back({w, bufs.first, bufs.last});
        return runs;
    }
    // Linked: each end is a (write, buf) pair; the start must not lie behind the end.
    if (bufs.first < 0 || bufs.first >= nbrBufs || bufs.last < 0 || bufs.last >= nbrBufs ||
        writes.first < 0 || writes.last >= nbrWrites || writes.first > writes.last)
        return runs;
    // Within a single write, a start buf after the end buf would run backwards.
    if (writes.first == writes.last && bufs.first > bufs.last)
        return runs;
    for (int w = writes.first; w <= writes.last; ++w)
        runs.push_back({w, w == writes.first ? bufs.first : 0, w == writes.last ? bufs.last : nbrBufs - 1});
    return runs;
}

int64_t bufCount(const std::vector<BufRun> &runs)
{
    // The sum is 64-bit, so the total over many runs does not overflow int.
    int64_t n = 0;
    for (const BufRun &run : runs)
        n += run.lastBuf - run.firstBuf + 1;
    return n;
}

} // namespace corvix::datafile
