#include "core/PMWorkers.h"

#include <system_error>
#include <thread>
#include <vector>

namespace {

thread_local bool tInsideMembers = false;

// Marks the thread as a member for its lifetime, restoring the caller's state.
class MemberMark {
 public:
  MemberMark() : saved_(tInsideMembers) { tInsideMembers = true; }
  ~MemberMark() { tInsideMembers = saved_; }
  MemberMark(const MemberMark &) = delete;
  MemberMark &operator=(const MemberMark &) = delete;

 private:
  bool saved_;
};

}  // namespace

bool pmInsideMembers() { return tInsideMembers; }

void pmRunMembers(int team, void (*member)(void *context, int index), void *context) {
  std::vector<std::thread> threads;
  int started = 1;
  if (team > 1) threads.reserve(size_t(team - 1));
  for (; started < team; ++started) {
    try {
      threads.emplace_back([member, context, index = started] {
        MemberMark mark;
        member(context, index);
      });
    } catch (const std::system_error &) {
      break;  // no thread to be had: the caller runs the rest
    }
  }
  {
    MemberMark mark;
    member(context, 0);
    for (int index = started; index < team; ++index) member(context, index);
  }
  for (std::thread &t : threads) t.join();
}
