// Pages kept for reuse: a sheet list that repeats one sheet has its page drawn
// (and coded) once, so a test or benchmark times the host rather than the device.
#pragma once
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <utility>

#include "bytes.h"

namespace qvemu {

struct CodedPage {
  Bytes served;   // what the device sends
  Bytes whole;    // coded pages: the complete stream (bare pages: the one their data was cut from)
  uint16_t dri = 0;
  std::string sha256;  // digest of served (the manifest's)
};

class CodedPageCache {
 public:
  // capacity 0: nothing is kept.
  explicit CodedPageCache(size_t capacity = 0) : capacity_(capacity) {}
  void set_capacity(size_t capacity);
  // Null when the key is not kept.
  std::shared_ptr<const CodedPage> find(const std::string& key) const;
  // Keeps the page, dropping the oldest beyond the capacity.
  void put(std::string key, std::shared_ptr<const CodedPage> page);
  size_t size() const { return entries_.size(); }

 private:
  size_t capacity_;
  std::deque<std::pair<std::string, std::shared_ptr<const CodedPage>>> entries_;
};

}  // namespace qvemu
