// Log frames shared by the multi-document detection files.
#pragma once
#include <cstdint>

#include "core/PMDebug.h"

// tag and indent must be string literals, because they are joined to the format by adjacency; a
// percent sign in either would be read as a conversion.
#define MCD_ENTER(level, tag, indent) \
  MDBG((level), "", "", "\n" indent "=>In %s <" tag "> \n " indent "[%s:%d]  \n", __func__, PM_SOURCE_FILE, __LINE__)
// Nothing pairs this with MCD_ENTER: each return path needs its own call, with the same tag.
#define MCD_LEAVE(level, tag, indent) \
  MDBG((level), "", "", "\n" indent "<=Out %s <" tag "> \n " indent "[%s:%d]  \n", __func__, PM_SOURCE_FILE, __LINE__)
// start is an earlier MGetTickCount reading: 1000 against an end of 1250 prints 250. The do/while
// keeps it one statement under an unbraced if.
#define MCD_TIME(start)                                                                                   \
  do {                                                                                                    \
    uint64_t mcdEnd_ = 0;                                                                                 \
    MGetTickCount(&mcdEnd_);                                                                              \
    MDBG(PM_DBG_ALWAYS, "", "", "\n[%s:%d] Time=%ld ms\n", PM_SOURCE_FILE, __LINE__, long(mcdEnd_ - (start))); \
  } while (0)
