// The pause a scan-link endpoint needs between one link's close and the next
// link's open. A close is noted, in the process and for later processes in a
// small private file in the user's runtime folder; the next connect to that
// endpoint waits out what is left of the pause. A close that no link follows
// costs nothing, unless the note cannot be written: then the close waits.
#pragma once
#include <cstdint>
#include <string>

// The pause after a close, in milliseconds (1000); 0 turns settling off.
uint64_t LinkSettleMs();
void SetLinkSettleMs(uint64_t ms);

// What is left of a pause of settleMs, elapsedMs after the close. A clock that
// went back (elapsedMs < 0) or a time far ahead never makes it more than settleMs.
uint64_t SettleRemainderMs(uint64_t settleMs, int64_t elapsedMs);

// The key of an endpoint: its IPv4 address and port, as "192.0.2.7-5000" (the
// note file's name is made of it).
std::string LinkEndpointKey(uint32_t addressNetworkOrder, uint16_t port);

// The settle's monotonic clock, in milliseconds: the time a close is noted with.
uint64_t LinkSettleNowMs();
// Notes that the link to the endpoint closed at closedMs (LinkSettleNowMs). When the
// note cannot be written for later processes, waits out the pause here instead.
void NoteLinkClosed(const std::string &endpoint, uint64_t closedMs);
// Waits before a link to the endpoint opens until the pause after its last noted
// close is over (at most LinkSettleMs()); returns the milliseconds it waited.
uint64_t WaitForLinkSettle(const std::string &endpoint);

// Tests: the clocks and the sleep the settle uses; null members keep the real ones.
struct LinkSettleClock {
  uint64_t (*monotonicMs)();      // in-process time that never goes back
  int64_t (*wallMs)();            // the wall clock, milliseconds since 1970
  void (*sleepMs)(uint64_t ms);   // sleeps about ms milliseconds
};
void SetLinkSettleClockForTest(const LinkSettleClock &clock);
// Tests: forgets the closes this process noted (not the file).
void ForgetLinkClosesForTest();
