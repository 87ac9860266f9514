/* A C client of the shared library: the exported services link by their plain names. */
#include <stddef.h>

#include "frame/Pixmend.h"

int main(void) {
  SetPixmendINIPath("/nonexistent");
  SetPixmendINIPath(NULL);
  return (int)FreeMemory(NULL);
}
