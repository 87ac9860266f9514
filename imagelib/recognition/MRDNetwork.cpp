/*
 * Builds, runs and frees small feed-forward networks held as a doubly linked list of layers. The
 * three add functions size a layer from the output of the one before it, allocate its buffers and
 * append it; weights and biases start at zero for the caller to fill in. MRDForward walks the list
 * once, and since a layer's input points at its predecessor's output buffer, nothing is copied
 * between layers. The next run overwrites those buffers, so one network can't serve two runs at a
 * time.
 */
#include "recognition/MRDNetwork.h"

#include <cmath>
#include <cstring>

#include "core/PMMemory.h"

namespace {

// A count below 1 still asks for one value, so null can be read as a failed allocation even for a
// pool layer whose output is empty.
double *AllocDoubles(int64_t count) {
  if (count < 1) count = 1;
  return static_cast<double *>(AllocateMemory64(nullptr, static_cast<uint64_t>(count) * sizeof(double), 0));
}

void FreeIf(void *p) {
  if (p) FreeMemory(p);
}

MRDLayer *NewLayer(uint32_t kind) {
  auto *layer = static_cast<MRDLayer *>(AllocateMemory(nullptr, sizeof(MRDLayer), 0));
  if (!layer) return nullptr;
  std::memset(layer, 0, sizeof(*layer));
  layer->kind = kind;
  return layer;
}

// Copes with a half-built layer, since each buffer is freed only if set; that relies on the layer
// and the weight-holding params being zeroed right after allocation. The input is left alone, as
// it belongs to the previous layer or to the caller.
void FreeLayer(MRDLayer *layer) {
  if (!layer) return;
  if (layer->params) {
    if (layer->kind & MRD_LAYER_CONV) {
      auto *p = static_cast<MRDConvParams *>(layer->params);
      FreeIf(p->weights);
      FreeIf(p->biases);
    } else if (layer->kind & MRD_LAYER_FULL) {
      auto *p = static_cast<MRDFullParams *>(layer->params);
      FreeIf(p->weights);
      FreeIf(p->biases);
    }
    FreeMemory(layer->params);
  }
  FreeIf(layer->output);
  FreeMemory(layer);
}

// Borrows the tail's output buffer as the new layer's input, so that buffer must stay in place
// from here on. A first layer has a null input until MRDForward sets it.
void Append(MRDNetwork *net, MRDLayer *layer) {
  if (net->last) {
    layer->prev = net->last;
    net->last->next = layer;
    layer->input = net->last->output;
    net->last = layer;
    net->layerCount++;
  } else {
    net->first = net->last = layer;
    net->layerCount = 1;
  }
}

// Frees the layer that isn't linked yet and then those already in the net, so after a failed add
// the caller has an empty network and must build it again from the first layer.
int Fail(MRDNetwork *net, MRDLayer *layer, int code) {
  FreeLayer(layer);
  MRDFreeLayers(net);
  return code;
}

void Convolve(MRDLayer *layer) {
  // locals: the convolution's own dimensions and planes, read in its innermost loop.
  const auto *p = static_cast<const MRDConvParams *>(layer->params);
  const int rows = layer->inRows, cols = layer->inCols, ch = layer->inChannels;
  // The window runs from i - hr to i + hr + er. Kernel 5 gives hr 2 and er 0, so i-2 to i+2;
  // kernel 4 gives hr 3 / 2 = 1 and er 1, so i-1 to i+2.
  const int hr = (p->kernelRows - 1) / 2, er = (p->kernelRows % 2 == 0) ? 1 : 0;
  const int hc = (p->kernelCols - 1) / 2, ec = (p->kernelCols % 2 == 0) ? 1 : 0;
  const double *in = layer->input;
  double *out = layer->output;
  const int maps = p->mapCount;
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j) {
      for (int m = 0; m < maps; ++m) {
        double sum = p->biases[m];
        // Weights lie by map, kernel row, kernel column and input channel, so map m starts after m
        // whole kernels.
        const double *w = p->weights + static_cast<int64_t>(m) * p->kernelRows * p->kernelCols * ch;
        for (int a = i - hr; a <= i + hr + er; ++a) {
          for (int b = j - hc; b <= j + hc + ec; ++b, w += ch) {
            // Cells outside the input add nothing, as if it were padded with zeros. The loop
            // header still moves w on, which keeps the weights in step with the window.
            if (a < 0 || a >= rows || b < 0 || b >= cols) continue;
            const double *px = in + (static_cast<int64_t>(a) * cols + b) * ch;
            for (int k = 0; k < ch; ++k) sum += px[k] * w[k];
          }
        }
        out[(static_cast<int64_t>(i) * cols + j) * maps + m] = sum;
      }
    }
  }
  // Runs once over the whole output, so softmax here divides by the sum over all cells and maps,
  // not per cell.
  MRDActivate(out, layer->outSize, p->activation);
}

// Windows step by their own size and so don't overlap. The bit for the maximum is tested first and
// wins if both bits are set.
void Pool(MRDLayer *layer) {
  const auto *p = static_cast<const MRDPoolParams *>(layer->params);
  for (int i = 0; i < layer->outRows; ++i) {
    for (int j = 0; j < layer->outCols; ++j) {
      for (int k = 0; k < layer->inChannels; ++k) {
        double v;
        if (p->kind & 1) {
          // The lowest finite double, so that negative inputs can still become the maximum.
          v = -1.7976931348623157e308;
          for (int a = i * p->windowRows; a < (i + 1) * p->windowRows; ++a)
            for (int b = j * p->windowCols; b < (j + 1) * p->windowCols; ++b) {
              double x = layer->input[(static_cast<int64_t>(a) * layer->inCols + b) * layer->inChannels + k];
              if (x > v) v = x;
            }
        } else if (p->kind & 2) {
          v = 0;
          for (int a = i * p->windowRows; a < (i + 1) * p->windowRows; ++a)
            for (int b = j * p->windowCols; b < (j + 1) * p->windowCols; ++b)
              v += layer->input[(static_cast<int64_t>(a) * layer->inCols + b) * layer->inChannels + k];
          v /= static_cast<double>(p->windowRows * p->windowCols);
        } else {
          continue;
        }
        layer->output[(static_cast<int64_t>(i) * layer->outCols + j) * layer->inChannels + k] = v;
      }
    }
  }
}

// Takes the input as one flat run, so the output of a convolution or pool layer feeds in without
// reshaping; output o uses the n weights from o * n.
void FullyConnect(MRDLayer *layer) {
  const auto *p = static_cast<const MRDFullParams *>(layer->params);
  const int n = layer->inSize;
  for (int o = 0; o < layer->outSize; ++o) {
    double sum = p->biases[o];
    const double *w = p->weights + static_cast<int64_t>(o) * n;
    for (int k = 0; k < n; ++k) sum += layer->input[k] * w[k];
    layer->output[o] = sum;
  }
  MRDActivate(layer->output, layer->outSize, p->activation);
}

}  // namespace

// The three input sizes count only for a first layer; later ones take the previous output's shape.
// Rows and columns pass through unchanged, so 16 x 16 x 1 with 6 maps gives 16 x 16 x 6.
int MRDAddConvLayer(MRDNetwork *net, int32_t inRows, int32_t inCols, int32_t inChannels, int32_t maps,
                    int32_t kernelRows, int32_t kernelCols, int32_t activation) {
  MRDLayer *layer = NewLayer(MRD_LAYER_CONV);
  if (!layer) return Fail(net, nullptr, ERR_LOWMEMORY);
  if (net->last) {
    inRows = net->last->outRows;
    inCols = net->last->outCols;
    inChannels = net->last->outChannels;
  } else {
    if (inRows < 1) inRows = 1;
    if (inCols < 1) inCols = 1;
    if (inChannels < 1) inChannels = 1;
  }
  if (maps < 1) maps = 1;
  // A kernel side of 0 or one beyond the input becomes the full input side: 40 columns on a
  // 16-column input become 16.
  if (kernelRows < 1 || kernelRows > inRows) kernelRows = inRows;
  if (kernelCols < 1 || kernelCols > inCols) kernelCols = inCols;
  layer->inRows = inRows;
  layer->inCols = inCols;
  layer->inChannels = inChannels;
  layer->inSize = inRows * inCols * inChannels;
  layer->outRows = inRows;
  layer->outCols = inCols;
  layer->outChannels = maps;
  layer->outSize = inRows * inCols * maps;
  auto *p = static_cast<MRDConvParams *>(AllocateMemory(nullptr, sizeof(MRDConvParams), 0));
  if (!p) return Fail(net, layer, ERR_LOWMEMORY);
  std::memset(p, 0, sizeof(*p));
  layer->params = p;
  p->mapCount = maps;
  p->kernelRows = kernelRows;
  p->kernelCols = kernelCols;
  p->activation = activation;
  const int64_t wCount = static_cast<int64_t>(maps) * kernelRows * kernelCols * inChannels;
  p->weights = AllocDoubles(wCount);
  p->biases = AllocDoubles(maps);
  layer->output = AllocDoubles(layer->outSize);
  // The three allocations are checked together because the layer already holds p, so Fail releases
  // whichever of them succeeded.
  if (!p->weights || !p->biases || !layer->output) return Fail(net, layer, ERR_LOWMEMORY);
  std::memset(p->weights, 0, static_cast<size_t>(wCount) * sizeof(double));
  std::memset(p->biases, 0, static_cast<size_t>(maps) * sizeof(double));
  std::memset(layer->output, 0, static_cast<size_t>(layer->outSize) * sizeof(double));
  Append(net, layer);
  return 0;
}

int MRDAddPoolLayer(MRDNetwork *net, int32_t kind, int32_t windowRows, int32_t windowCols) {
  // A pool layer takes its input shape from the layer before it, so it can't come first.
  if (!net->last) {
    MRDFreeLayers(net);
    return MRD_ERR_PARAM;
  }
  MRDLayer *layer = NewLayer(MRD_LAYER_POOL);
  if (!layer) return Fail(net, nullptr, ERR_LOWMEMORY);
  if (windowRows < 1) windowRows = 1;
  if (windowCols < 1) windowCols = 1;
  const MRDLayer *prev = net->last;
  layer->inRows = prev->outRows;
  layer->inCols = prev->outCols;
  layer->inChannels = prev->outChannels;
  layer->inSize = prev->outSize;
  // Counts whole windows: 5 rows with a window of 2 give 3 / 2 + 1 = 2, and the fifth row is left
  // out.
  layer->outRows = (layer->inRows - windowRows) / windowRows + 1;
  layer->outCols = (layer->inCols - windowCols) / windowCols + 1;
  // A window larger than the input leaves no full window.
  if (layer->inRows < windowRows) layer->outRows = 0;
  // Needed because integer division truncates towards zero: 3 columns with a window of 4 would
  // give -1 / 4 + 1 = 1.
  if (layer->inCols < windowCols) layer->outCols = 0;
  layer->outChannels = layer->inChannels;
  layer->outSize = layer->outRows * layer->outCols * layer->outChannels;
  auto *p = static_cast<MRDPoolParams *>(AllocateMemory(nullptr, sizeof(MRDPoolParams), 0));
  if (!p) return Fail(net, layer, ERR_LOWMEMORY);
  layer->params = p;
  p->kind = kind;
  p->windowRows = windowRows;
  p->windowCols = windowCols;
  layer->output = AllocDoubles(layer->outSize);
  if (!layer->output) return Fail(net, layer, ERR_LOWMEMORY);
  Append(net, layer);
  return 0;
}

// inCount matters only for a first layer; after a 16 x 8 x 6 output the layer has 768 inputs
// whatever the argument says.
int MRDAddFullLayer(MRDNetwork *net, int32_t inCount, int32_t outCount, int32_t activation) {
  MRDLayer *layer = NewLayer(MRD_LAYER_FULL);
  if (!layer) return Fail(net, nullptr, ERR_LOWMEMORY);
  if (net->last) {
    layer->inRows = net->last->outRows;
    layer->inCols = net->last->outCols;
    layer->inChannels = net->last->outChannels;
    layer->inSize = net->last->outSize;
  } else {
    if (inCount < 1) inCount = 1;
    layer->inRows = inCount;
    layer->inCols = 1;
    layer->inChannels = 1;
    layer->inSize = inCount;
  }
  if (outCount < 1) outCount = 1;
  layer->outRows = outCount;
  layer->outCols = 1;
  layer->outChannels = 1;
  layer->outSize = outCount;
  auto *p = static_cast<MRDFullParams *>(AllocateMemory(nullptr, sizeof(MRDFullParams), 0));
  if (!p) return Fail(net, layer, ERR_LOWMEMORY);
  std::memset(p, 0, sizeof(*p));
  layer->params = p;
  p->activation = activation;
  const int64_t wCount = static_cast<int64_t>(layer->inSize) * outCount;
  p->weights = AllocDoubles(wCount);
  p->biases = AllocDoubles(outCount);
  layer->output = AllocDoubles(outCount);
  if (!p->weights || !p->biases || !layer->output) return Fail(net, layer, ERR_LOWMEMORY);
  std::memset(p->weights, 0, static_cast<size_t>(wCount) * sizeof(double));
  std::memset(p->biases, 0, static_cast<size_t>(outCount) * sizeof(double));
  Append(net, layer);
  return 0;
}

// Leaves the labels in place; MRDFreeNetwork releases those too.
void MRDFreeLayers(MRDNetwork *net) {
  MRDLayer *layer = net->first;
  while (layer) {
    MRDLayer *next = layer->next;
    FreeLayer(layer);
    layer = next;
  }
  net->first = net->last = nullptr;
  net->layerCount = 0;
}

void MRDFreeNetwork(MRDNetwork *net) {
  MRDFreeLayers(net);
  FreeIf(net->labels);
  std::memset(net, 0, sizeof(*net));
}

// The flags are tested in the order logistic, rectifier, softmax and the first one set decides;
// with none of them the values stay as they are.
void MRDActivate(double *values, int32_t count, int32_t flags) {
  if (flags & MRD_ACT_LOGISTIC) {
    for (int32_t i = 0; i < count; ++i) values[i] = 1.0 / (1.0 + std::exp(-values[i]));
  } else if (flags & MRD_ACT_RECTIFIER) {
    // Written as "not greater than 0" so that a NaN becomes 0 as well.
    for (int32_t i = 0; i < count; ++i)
      if (!(values[i] > 0)) values[i] = 0;
  } else if (flags & MRD_ACT_SOFTMAX) {
    double sum = 0;
    for (int32_t i = 0; i < count; ++i) {
      values[i] = std::exp(values[i]);
      sum += values[i];
    }
    // If every exponential underflows to 0 the results are 0, where the plain division 0 / 0 would
    // give NaN.
    for (int32_t i = 0; i < count; ++i) values[i] = sum > 0 ? values[i] / sum : 0.0;
  }
}

// The input must hold as many values as the first layer's inSize. Its pointer stays stored after
// the run, but is replaced at the start of the next.
void MRDForward(MRDNetwork *net, const double *input) {
  if (!net->first) return;
  net->first->input = input;
  for (MRDLayer *layer = net->first; layer; layer = layer->next) {
    if (layer->kind & MRD_LAYER_CONV)
      Convolve(layer);
    else if (layer->kind & MRD_LAYER_POOL)
      Pool(layer);
    else if (layer->kind & MRD_LAYER_FULL)
      FullyConnect(layer);
  }
}

uint32_t MRDArgMax(const MRDNetwork *net) {
  const MRDLayer *last = net->last;
  if (!last || last->outSize <= 1) return 0;
  double best = last->output[0];
  uint32_t pos = 0;
  // The strict comparison keeps the lowest index on a tie.
  for (int32_t i = 1; i < last->outSize; ++i)
    if (last->output[i] > best) {
      best = last->output[i];
      pos = static_cast<uint32_t>(i);
    }
  return pos;
}

void MRDRunNetwork(const double *input, MRDNetwork *net, uint32_t *outClass, double *outScore) {
  MRDForward(net, input);
  const uint32_t pos = MRDArgMax(net);
  *outClass = pos;
  *outScore = net->last ? net->last->output[pos] : 0.0;
}
