#include "io/QvModelFactory.h"

#include <new>

#include "job/CScanner.h"

CScanner *CreateJuniperScanner() {
  try {
    return CJuniper::Create();
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}
