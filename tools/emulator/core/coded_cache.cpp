/*
 * Holds shared pages by key in a queue ordered by insertion: put() adds at the back and drops from
 * the front, while find() leaves the order alone.
 */
#include "coded_cache.h"

namespace qvemu {

void CodedPageCache::set_capacity(size_t capacity) {
  capacity_ = capacity;
  while (entries_.size() > capacity_) entries_.pop_front();
}

std::shared_ptr<const CodedPage> CodedPageCache::find(const std::string& key) const {
  for (const auto& e : entries_)
    if (e.first == key) return e.second;
  return nullptr;
}

void CodedPageCache::put(std::string key, std::shared_ptr<const CodedPage> page) {
  if (capacity_ == 0 || !page) return;
  // A repeated key replaces its entry and moves to the back.
  for (auto it = entries_.begin(); it != entries_.end(); ++it)
    if (it->first == key) {
      entries_.erase(it);
      break;
    }
  entries_.emplace_back(std::move(key), std::move(page));
  while (entries_.size() > capacity_) entries_.pop_front();
}

}  // namespace qvemu
