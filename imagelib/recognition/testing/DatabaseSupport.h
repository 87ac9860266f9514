// Writer of classifier database files for the tests: small networks of the
// stored format with deterministic weights, and the offsets of every field.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace mrdtest {

struct DbWriter {
  std::vector<uint8_t> bytes;
  std::vector<size_t> fields;  // start of every field written
  uint32_t seed = 12345;

  void Raw(const void *p, size_t n) {
    fields.push_back(bytes.size());
    const auto *b = static_cast<const uint8_t *>(p);
    bytes.insert(bytes.end(), b, b + n);
  }
  void Int(int32_t v) { Raw(&v, 4); }
  void Doubles(size_t n) {
    std::vector<double> v(n);
    for (double &d : v) {
      seed = seed * 1103515245u + 12345u;
      d = (static_cast<int>((seed >> 8) % 2001) - 1000) / 4000.0;
    }
    Raw(v.data(), n * sizeof(double));
  }
  void Head(int32_t kind, int32_t inRows, int32_t inCols, int32_t inCh, int32_t inSize, int32_t outSize) {
    for (int32_t v : {kind, inRows, inCols, inCh, inSize, 0, 0, 0, outSize}) Int(v);
  }
  void Conv(int32_t rows, int32_t cols, int32_t ch, int32_t maps, int32_t k, int32_t act) {
    Head(0x1000, rows, cols, ch, rows * cols * ch, 0);
    for (int32_t v : {maps, k, k, act}) Int(v);
    Doubles(static_cast<size_t>(maps) * k * k * ch);
    Doubles(static_cast<size_t>(maps));
  }
  void Pool(int32_t kind, int32_t w) {
    Head(0x2000, 0, 0, 0, 0, 0);
    for (int32_t v : {kind, w, w}) Int(v);
  }
  void Full(int32_t in, int32_t out, int32_t act) {
    Head(0x4000, 0, 0, 0, in, out);
    Int(act);
    Doubles(static_cast<size_t>(in) * out);
    Doubles(static_cast<size_t>(out));
  }
  void Start(int32_t layers) {
    Raw("cnn", 3);
    Int(0);
    Int(layers);
  }
  void Labels(int32_t n) {
    for (int32_t i = 0; i < n; ++i) Int(i);
  }
  // conv 3 x 3 (2 maps, rectifier), 4 x 4 max pooling, fully connected softmax.
  void Network(int32_t outputs) {
    Start(3);
    Conv(16, 16, 1, 2, 3, 2);
    Pool(1, 4);
    Full(32, outputs, 4);
    Labels(outputs);
  }
  static int32_t Outputs(int k) { return k < 5 ? 38 : k < 10 ? 12 : 28; }
  void Database() {
    for (int k = 0; k < 15; ++k) Network(Outputs(k));
  }
};

}  // namespace mrdtest
