// The host image transfer between the QV calls and the job: the pending
// image the job start sends, the information of an image read back.
#pragma once

class CScannerManagerScannerItem;
// Frees the pending host image.
void ClearSendData(CScannerManagerScannerItem *item);
// Job start: in read-back mode sends the image send record and the pending
// bytes, then empties them. False when a send failed (the transport's status stands).
bool SendPendingImage(CScannerManagerScannerItem *item);
// Read-back with fewer pending bytes than the image send record announces:
// the bytes are dropped (the job start refuses the read); false otherwise.
bool DropIncompleteImage(CScannerManagerScannerItem *item);
// Reads the device's information on a read-back image into the page image
// information (logged when the read fails; the job's packets still follow).
void ReadBackImageInformation(CScannerManagerScannerItem *item);
