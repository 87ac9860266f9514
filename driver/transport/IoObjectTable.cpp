/*
 * Fills the transport table; the USB row leaves both optional hooks null, so a caller must test
 * them before calling.
 */
#include "transport/IoObjectTable.h"

#include "transport/CUsbIO.h"
#include "transport/CXRIO_DIRECTLINK.h"

const IoObjectEntry IoObjects[] = {
    {CUsbIO::GetDeviceList, CUsbIO::Create, nullptr, nullptr},
    {CXRIO_DIRECTLINK::GetDeviceList, CXRIO_DIRECTLINK::Create, CXRIO_DIRECTLINK::HoldDiscoveredLinks,
     CXRIO_DIRECTLINK::ListingFailure},
    {nullptr, nullptr, nullptr, nullptr},
};
