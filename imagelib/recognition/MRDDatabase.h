// The classifier database: fifteen networks read from "MRDAllDatabase" into the
// process-wide bank, with one lead network per group of five.
#pragma once
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "core/Pixmend.h"
#include "recognition/MRDNetwork.h"
#include "recognition/Recognition.h"

#define MRD_DATABASE_NAME "MRDAllDatabase"
#define MRD_NETWORKS 15
#define MRD_ERR_LOAD (-8)

struct MRDBank {
  MRDNetwork networks[MRD_NETWORKS];  // as loaded
  MRDNetwork *entries[MRD_NETWORKS];  // what the classifier is handed
  MRDNetwork lead[3];                 // share entries 3, 8 and 13; never released by themselves
  int32_t loaded;                     // flag: 1 once the database is read
  // Load, release and every use of the networks: their output buffers are shared.
  // Recursive: a detection holds it while its stages take it again.
  std::recursive_mutex mutex;
};

MRDBank &MRDGetBank();

// Reads fifteen network records from f into networks; 0, ERR_LOWMEMORY or ERR_NOTAVAILABLE. On a
// failure the networks read so far stay for the caller to release.
int MRDReadNetworks(FILE *f, MRDNetwork networks[MRD_NETWORKS]);
// Opens name beside the settings and reads it into the bank; 0, ERR_LOWMEMORY or ERR_NOTAVAILABLE.
int MRDReadNetworkFile(const char *name);
// 0, or -8 with every network released.
int MRDLoadNetworks(const char *name);
// As MRDLoadNetworks on an open file (the caller closes it).
int MRDLoadNetworkStream(FILE *f);
// Callers hold the bank's mutex.
int MRDInitialize(const char *name);
void MRDTerminal();

extern "C" {
PM_EXPORT long MRTDReaderInitialize(void);
}
