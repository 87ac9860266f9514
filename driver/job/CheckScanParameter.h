// Whether the device can serve the application's stored scan parameters,
// judged by its inquiry data and the model's features.
#pragma once

class CScannerManagerScannerItem;

// 1 acceptable, 0 not (the reason is logged).
int CheckScanParameter(CScannerManagerScannerItem *item);
