// DatabaseReader of the network records. The file comes from outside the library, so
// every count is bounded and every stored shape must chain with the layers built.
#include <cstring>

#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "core/PMSettings.h"
#include "recognition/MRDDatabase.h"

namespace {

constexpr int32_t kMaxLayers = 32;
constexpr int32_t kMaxDim = 4096;             // maps, kernels, windows, outputs
// 2^24 doubles are 128 MiB, the largest weight block one layer can request.
constexpr int64_t kMaxWeights = 1LL << 24;    // per layer
constexpr int64_t kMaxOutputSize = 1LL << 20;  // values a layer holds
constexpr int32_t kFirstInputs = 256;          // the classifier's 16 x 16 x 1 cell
// Indexed by group; the last layer of a network must have exactly this many outputs.
constexpr int32_t kGroupOutputs[3] = {38, 12, 28};

// Both readers copy raw bytes, so the file must hold ints and doubles in the host's own layout. A
// short read returns false.
struct DatabaseReader {
  FILE *f;  // the open database file
  bool Int(int32_t *v) { return fread(v, sizeof *v, 1, f) == 1; }
  bool Doubles(double *v, int64_t n) { return fread(v, sizeof(double), static_cast<size_t>(n), f) == static_cast<size_t>(n); }
};

bool InRange(int64_t v, int64_t lo, int64_t hi) { return v >= lo && v <= hi; }

// Reads the convolution's own fields, checks them against the preceding layer, and only then adds
// the layer and fills its arrays. The size checks must stay ahead of MRDAddConvLayer, since the
// counts come from the file.
int ReadConv(DatabaseReader &r, MRDNetwork *net, const int32_t head[9]) {
  int32_t maps, kr, kc, act;
  if (!r.Int(&maps) || !r.Int(&kr) || !r.Int(&kc) || !r.Int(&act)) return MRD_ERR_PARAM;
  int32_t rows = head[1], cols = head[2];
  const int32_t ch = head[3];
  if (net->last) {
    if (ch != net->last->outChannels) return MRD_ERR_PARAM;
    // After the first layer the stored rows and columns are ignored in favour of the real output
    // size; only the channel count has to agree.
    rows = net->last->outRows;
    cols = net->last->outCols;
  } else if (rows != 16 || cols != 16 || ch != 1) {
    return MRD_ERR_PARAM;
  }
  if (!InRange(maps, 1, kMaxDim) || !InRange(kr, 1, rows) || !InRange(kc, 1, cols) || !InRange(kr, 1, kMaxDim) ||
      !InRange(kc, 1, kMaxDim))
    return MRD_ERR_PARAM;
  // One kernel per map and input channel: 20 maps of 5 x 5 over 1 channel need 500 weights. The
  // product is formed in 64 bits so that it cannot wrap before the limit is tested.
  const int64_t weights = static_cast<int64_t>(maps) * kr * kc * ch;
  if (weights > kMaxWeights || static_cast<int64_t>(rows) * cols * maps > kMaxOutputSize) return MRD_ERR_PARAM;
  if (int rc = MRDAddConvLayer(net, rows, cols, ch, maps, kr, kc, act)) return rc == ERR_LOWMEMORY ? rc : MRD_ERR_PARAM;
  auto *p = static_cast<MRDConvParams *>(net->last->params);
  // File order is weights first, then one bias per map.
  if (!r.Doubles(p->weights, weights) || !r.Doubles(p->biases, maps)) return MRD_ERR_PARAM;
  return 0;
}

int ReadPool(DatabaseReader &r, MRDNetwork *net) {
  int32_t kind, wr, wc;
  if (!r.Int(&kind) || !r.Int(&wr) || !r.Int(&wc)) return MRD_ERR_PARAM;
  if (!net->last) return ERR_LOWMEMORY;  // the constructor refuses a first pooling layer
  // Window sides below 1 are raised to 1 before the fit check, so a stored 0 means no reduction
  // along that side.
  if (wr < 1) wr = 1;
  if (wc < 1) wc = 1;
  if (wr > net->last->outRows || wc > net->last->outCols) return MRD_ERR_PARAM;  // no whole window
  const int rc = MRDAddPoolLayer(net, kind, wr, wc);
  return rc == 0 ? 0 : ERR_LOWMEMORY;
}

// Inputs come from head[4] and outputs from head[8]. The inputs must equal the previous layer's
// output size, or 256 when this layer is the first.
int ReadFull(DatabaseReader &r, MRDNetwork *net, const int32_t head[9]) {
  int32_t act;
  if (!r.Int(&act)) return MRD_ERR_PARAM;
  const int32_t in = head[4], out = head[8];
  if (net->last ? in != net->last->outSize : in != kFirstInputs) return MRD_ERR_PARAM;
  if (!InRange(out, 1, kMaxDim)) return MRD_ERR_PARAM;
  const int64_t weights = static_cast<int64_t>(in) * out;
  // The limit is inclusive: 4096 inputs by 4096 outputs is exactly 2^24 and passes.
  if (weights > kMaxWeights) return MRD_ERR_PARAM;
  if (int rc = MRDAddFullLayer(net, in, out, act)) return rc;
  auto *p = static_cast<MRDFullParams *>(net->last->params);
  if (!r.Doubles(p->weights, weights) || !r.Doubles(p->biases, out)) return MRD_ERR_PARAM;
  return 0;
}

int ReadNetwork(DatabaseReader &r, MRDNetwork *net, int group) {
  // A null last is what marks the next layer as the first one. Layers that net still owns would be
  // lost here, so it must arrive empty or freed.
  std::memset(net, 0, sizeof *net);
  // Each network starts with its own signature, so a misaligned read is caught at the next
  // network.
  for (char want : {'c', 'n', 'n'}) {
    char c;
    if (fread(&c, 1, 1, r.f) != 1 || c != want) return MRD_ERR_PARAM;
  }
  int32_t reserved, count;
  if (!r.Int(&reserved) || !r.Int(&count)) return MRD_ERR_PARAM;
  if (!InRange(count, 1, kMaxLayers)) return MRD_ERR_PARAM;
  for (int32_t i = 0; i < count; ++i) {
    int32_t head[9];
    for (int32_t &v : head)
      if (!r.Int(&v)) return MRD_ERR_PARAM;
    const uint32_t kind = static_cast<uint32_t>(head[0]);
    int rc = 0;
    // The bits are tested in this order, so a head with several of them set is read as the first
    // match.
    if (kind & MRD_LAYER_CONV)
      rc = ReadConv(r, net, head);
    else if (kind & MRD_LAYER_POOL)
      rc = ReadPool(r, net);
    else if (kind & MRD_LAYER_FULL)
      rc = ReadFull(r, net, head);
    if (rc) return rc;
  }
  // Checked before the labels are read, because the label count is not stored: it is the output
  // size, one int per output.
  if (!net->last || net->last->outSize != kGroupOutputs[group]) return MRD_ERR_PARAM;
  const int32_t n = net->last->outSize;
  net->labels = static_cast<int32_t *>(AllocateMemory(nullptr, static_cast<uint32_t>(n) * 4u, 0));
  if (!net->labels) {
    MRDFreeLayers(net);
    return ERR_LOWMEMORY;
  }
  if (fread(net->labels, 4, static_cast<size_t>(n), r.f) != static_cast<size_t>(n)) return MRD_ERR_PARAM;
  return 0;
}

}  // namespace

int MRDReadNetworks(FILE *f, MRDNetwork networks[MRD_NETWORKS]) {
  DatabaseReader r{f};
  // Five consecutive networks share a group: k = 0 to 4 need 38 outputs, 5 to 9 need 12, 10 to 14
  // need 28. kGroupOutputs has three entries, so k must stay below 15.
  for (int k = 0; k < MRD_NETWORKS; ++k)
    if (int rc = ReadNetwork(r, &networks[k], k / 5)) return rc;
  return 0;
}

namespace {

int ReadBank(FILE *f) {
  if (!f) {
    MDBG(0x80000001, "", "", "[%s:%d] ODR load fail.\n", PM_SOURCE_FILE, __LINE__);
    return MRD_ERR_PARAM;
  }
  return MRDReadNetworks(f, MRDGetBank().networks);
}

// Reduces every read failure to MRD_ERR_LOAD and frees all networks of the bank, so a failed load
// leaves no half-read set behind.
int Loaded(int readResult) {
  if (readResult == 0) {
    MDBG(0x80000001, "", "", "[%s:%d] MRD IAD success.\n", PM_SOURCE_FILE, __LINE__);
    return 0;
  }
  MDBG(0x80000001, "", "", "[%s:%d] MRD IAD fail.\n", PM_SOURCE_FILE, __LINE__);
  for (MRDNetwork &net : MRDGetBank().networks) MRDFreeNetwork(&net);
  return MRD_ERR_LOAD;
}

}  // namespace

// Returns the detailed read code and leaves a partly filled bank as it is; MRDLoadNetworks adds
// the clean-up through Loaded.
int MRDReadNetworkFile(const char *name) {
  FILE *f = PMOpenSettingsDataFile(name);
  const int rc = ReadBank(f);
  if (f) fclose(f);
  return rc;
}

int MRDLoadNetworks(const char *name) { return Loaded(MRDReadNetworkFile(name)); }

// Reads from the stream's current position and leaves closing it to the caller.
int MRDLoadNetworkStream(FILE *f) { return Loaded(ReadBank(f)); }
