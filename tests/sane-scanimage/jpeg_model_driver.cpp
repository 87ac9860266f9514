// The driver with a JPEG-transfer model in its device table, for scanimage runs
// against the emulator: the device's USB identifiers (and the scan-link scanner
// that carries them) get a COak, so pages cross the link as JPEG and the driver
// hands the backend the decoded lines.
#include "device/DeviceDescription.h"
#include "job/ScannerModels.h"

namespace {

const CDeviceDescription kJpegModelTable[] = {
    CDeviceDescription(QV_LINK_USB, "COak", COak::Create, QV_USB_VENDOR_ID, QV_USB_PRODUCT_ID),
    CDeviceDescription(),
};

// Set when the library is loaded, before the backend calls into it.
__attribute__((constructor)) void UseJpegModelTable() { SetDeviceTable(kJpegModelTable); }

}  // namespace
