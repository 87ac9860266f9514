// The doubles of this module's entries that tests of its callers put in place.
#include "bgp/BGP.h"

PMDouble<decltype(&bgpSetRunning)> &bgpSetRunningDouble() {
  static PMDouble<decltype(&bgpSetRunning)> d;
  return d;
}

PMDouble<decltype(&bgpClearRunning)> &bgpClearRunningDouble() {
  static PMDouble<decltype(&bgpClearRunning)> d;
  return d;
}

PMDouble<decltype(&bgpBackgroundProcess)> &bgpBackgroundProcessDouble() {
  static PMDouble<decltype(&bgpBackgroundProcess)> d;
  return d;
}
