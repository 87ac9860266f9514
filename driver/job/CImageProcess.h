// A short chain of line stages run over blocks of whole raster lines: format
// conversions, bilevel conversions, sensor reorderings, scaling and cutting.
// Stages keep state between blocks, so one chain serves one page stream at a
// time and is Reset at each page. Used by one thread at a time.
#pragma once
#include <cstdint>

#include "base/QvTypes.h"
#include "job/ImageProcessRecords.h"

class CImageProcess {
public:
  CImageProcess() = default;
  ~CImageProcess();
  CImageProcess(const CImageProcess &) = delete;
  CImageProcess &operator=(const CImageProcess &) = delete;

  bool Initialize(unsigned long count, const CImageProcess_InitializeParameter *list);
  bool Reset();
  bool Process(unsigned char *data, unsigned long length, unsigned char **out, unsigned long *outLength);
  bool GetStageResult(unsigned long index, unsigned long *length, unsigned char **data);
  int32_t GetLastError() const { return m_lLastError; }

private:
  void Clear();

  DWORD m_dwStageCount = 0;   // stages in the chain, a count
  DWORD m_dwInitialized = 0;  // stages whose Init ran (Terminate is due)
  bool m_blReady = false;      // every Init succeeded
  CImageProcess_StageInformation *m_pStages = nullptr;  // one record per stage
  BYTE *m_pParameterArea = nullptr;  // the stages' parameter copies
  DWORD *m_pTableIndex = nullptr;    // per stage: its row in the stage table
  int32_t m_lLastError = 0;          // the last failure: IP_ERR_* or a stage's status; 0: none
};

