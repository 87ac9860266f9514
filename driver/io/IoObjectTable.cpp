/*
 * Fills the transport table; its closing null row lets a walk stop without a count.
 */
#include "io/IoObjectTable.h"

#include "io/CUsbIO.h"
#include "io/CXRIO_DIRECTLINK.h"

const IoObjectEntry IoObjects[] = {
    {CUsbIO::GetDeviceList, CUsbIO::Create, nullptr},
    {CXRIO_DIRECTLINK::GetDeviceList, CXRIO_DIRECTLINK::Create, CXRIO_DIRECTLINK::HoldDiscoveredLinks},
    {nullptr, nullptr, nullptr},
};
