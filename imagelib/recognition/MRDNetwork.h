// Small feed-forward convolutional networks of the zone reader: layer list,
// construction and evaluation in double precision.
#pragma once
#include <cstdint>

#include "core/Pixmend.h"

#define MRD_LAYER_CONV 0x1000u
#define MRD_LAYER_POOL 0x2000u
#define MRD_LAYER_FULL 0x4000u

#define MRD_ACT_LOGISTIC 1
#define MRD_ACT_RECTIFIER 2
#define MRD_ACT_SOFTMAX 4

#define MRD_POOL_MAX 1
#define MRD_POOL_AVERAGE 2

#define MRD_ERR_PARAM ERR_NOTAVAILABLE

struct MRDConvParams {
  double *weights;  // maps x kernel rows x kernel columns x input channels
  double *biases;   // one per map
  int32_t mapCount;    // output maps
  int32_t kernelRows;  // kernel height, cells
  int32_t kernelCols;  // kernel width, cells
  int32_t activation;  // MRD_ACT_*
};

struct MRDPoolParams {
  int32_t kind;        // MRD_POOL_MAX or MRD_POOL_AVERAGE
  int32_t windowRows;  // window height, cells
  int32_t windowCols;  // window width, cells
};

struct MRDFullParams {
  double *weights;  // outputs x inputs
  double *biases;   // one per output
  int32_t activation;  // MRD_ACT_*
};

struct MRDLayer {
  uint32_t kind;                                   // MRD_LAYER_* bit
  void *params;                                    // MRDConvParams, MRDPoolParams or MRDFullParams by kind
  const double *input;                             // the previous layer's output
  int32_t inRows, inCols, inChannels, inSize;      // input shape, cells; size = their product
  double *output;                                  // owned, outSize values
  int32_t outRows, outCols, outChannels, outSize;  // output shape, cells; size = their product
  MRDLayer *prev;                                  // layer before (NULL: first)
  MRDLayer *next;                                  // layer after (NULL: last)
};

// All zeros is an empty network.
struct MRDNetwork {
  MRDLayer *first;     // input layer
  MRDLayer *last;      // output layer
  int32_t layerCount;  // layers
  int32_t *labels;  // one per output of the last layer
};

int MRDAddConvLayer(MRDNetwork *net, int32_t inRows, int32_t inCols, int32_t inChannels, int32_t maps,
                    int32_t kernelRows, int32_t kernelCols, int32_t activation);
int MRDAddPoolLayer(MRDNetwork *net, int32_t kind, int32_t windowRows, int32_t windowCols);
int MRDAddFullLayer(MRDNetwork *net, int32_t inCount, int32_t outCount, int32_t activation);
void MRDFreeLayers(MRDNetwork *net);
// Layers, labels and the four fields.
void MRDFreeNetwork(MRDNetwork *net);

void MRDActivate(double *values, int32_t count, int32_t flags);
void MRDForward(MRDNetwork *net, const double *input);
uint32_t MRDArgMax(const MRDNetwork *net);
void MRDRunNetwork(const double *input, MRDNetwork *net, uint32_t *outClass, double *outScore);
