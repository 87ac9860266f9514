/* A C client of the shared library: the exported services link by their plain names. */
#include <stddef.h>

#include "core/Pixmend.h"

int main(void) {
  SetPixmendINIPath("/nonexistent");
  SetPixmendINIPath(NULL);
  Qorlo_UploadData_Interface(NULL, 0, NULL, NULL, NULL, 0); /* refused before any connection */
  SwitchBackground(NULL, NULL, NULL, NULL, NULL);          /* refused: no status pointer */
  if (DeskewCropOnlyDetectAngle(NULL, NULL, NULL, NULL, NULL) != -4007) return 1; /* no capacity */
  if (DeskewCropOnlyDetectAngle_MB(0, NULL, NULL, NULL, NULL, NULL) != -4007) return 1;
  if (Merge2Side(NULL, NULL, NULL, NULL, NULL) != -4003) return 1; /* no record */
  return (int)FreeMemory(NULL);
}
