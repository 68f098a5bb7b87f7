// SPDX-License-Identifier: GPL-3.0-or-later
#include "acquisition_recorder_link.h"

#include "acquisition.h"

namespace corvix {

// Results of registration, unregistration and clean-up are of no use to the caller and ignored.

bool AcquisitionRecorderLink::corvixRunning()
{
    // The library reports its state as an integer. Any nonzero value counts as running and zero as
    // not running, so the answer is a plain bool.
    return VmCorvixRunning() != 0;
}

bool AcquisitionRecorderLink::daqActive()
{
    // Same conversion as for the recorder: any nonzero value from the library means an acquisition
    // is active.
    return VmDaqActive() != 0;
}

void AcquisitionRecorderLink::registerUserDataWrite(const std::string &name, int nbrElements,
                                                    const char *descriptions, int compressionLevel)
{
    // The name goes to the library as a C string. The element count, descriptions and compression
    // level go through unchanged, and nothing comes back to the caller.
    VmRegisterUserDataWrite(name.c_str(), nbrElements, descriptions, compressionLevel);
}

void AcquisitionRecorderLink::registerUserDataBuf(const std::string &name, int nbrElements,
                                                  const char *descriptions, int compressionLevel)
{
    VmRegisterUserDataBuf(name.c_str(), nbrElements, descriptions, compressionLevel);
}

void AcquisitionRecorderLink::unregisterUserData(const std::string &name)
{
    // Only the name identifies the block to unregister, so it must match the name used to register
    // it.
    VmUnregisterUserData(name.c_str());
}

void AcquisitionRecorderLink::closeRecorder()
{
    VmCloseCorvixRec();
}

void AcquisitionRecorderLink::cleanup()
{
    VmCleanupDll();
}

} // namespace corvix
