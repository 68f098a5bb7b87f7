// SPDX-License-Identifier: GPL-3.0-or-later
// Atomic access to the words of the control segment shared by recorder and clients, and the futex
// calls that let a client sleep until the recorder publishes.
#pragma once

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace corvix::acq {

inline uint32_t loadAcquire(const uint32_t *p)
{
    return __atomic_load_n(p, __ATOMIC_ACQUIRE);
}
inline void storeRelease(uint32_t *p, uint32_t v)
{
    __atomic_store_n(p, v, __ATOMIC_RELEASE);
}
inline void fenceAcquire()
{
    __atomic_thread_fence(__ATOMIC_ACQUIRE);
}
inline void fenceRelease()
{
    __atomic_thread_fence(__ATOMIC_RELEASE);
}

// Sleeps while *word == expected, at most timeoutMs; returns early on a wake or a change.
inline void futexWait(const uint32_t *word, uint32_t expected, int timeoutMs)
{
    timespec ts{timeoutMs / 1000, static_cast<long>(timeoutMs % 1000) * 1000000L};
    // Shared (not private) futex: the word lives in memory mapped by several processes.
    syscall(SYS_futex, word, FUTEX_WAIT, expected, &ts, nullptr, 0);
}

inline void futexWakeAll(uint32_t *word)
{
    syscall(SYS_futex, word, FUTEX_WAKE, 0x7fffffff, nullptr, nullptr, 0);
}

// Writer side of the sequence lock; only the recorder writes.
inline void seqBeginWrite(uint32_t *seq)
{
    storeRelease(seq, loadAcquire(seq) + 1);
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
}
inline void seqEndWrite(uint32_t *seq)
{
    fenceRelease();
    storeRelease(seq, loadAcquire(seq) + 1);
}

} // namespace corvix::acq
