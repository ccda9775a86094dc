#pragma once
// Notices a program that polls without progress. The rule: a program polls
// when it reads the same few sources (ports, the tick count) again and again
// and gets the same values, while it makes none of these kinds of progress:
// it writes a port, changes the screen, takes an interrupt, takes input (a
// received byte from a UART's data register, a byte from its own ring, a
// key, whatever the byte's value) or waits in the host. Such a program
// learns nothing new before the next device event, the next tick or input
// from the host, so the machine may sleep until one of them.

#include <array>
#include <cstdint>

namespace platform::pc {

class PollWatch {
 public:
  // The tick count, beside the 64 Ki port addresses.
  static constexpr std::uint32_t kTickCount = 0x10000;
  // Reads that repeat an unchanged value before the reads count as a poll:
  // more than the door's input loop makes of the tick count in one turn.
  static constexpr int kStaleReads = 12;
  // The same, for a program the machine has woken from a poll and that has
  // done nothing of its own since: it is still in that poll.
  static constexpr int kResumedStaleReads = 1;

  // A read of `source` gave `value`. True when the reads since the last
  // progress now make a poll.
  bool Read(std::uint32_t source, std::uint32_t value) {
    // The first read since progress, as most are where writes come between.
    if (sources_ == 0) {
      seen_[sources_++] = {source, value};
      staleReads_ = 0;
      return false;
    }
    for (int i = 0; i < sources_; ++i) {
      if (seen_[i].source != source) continue;
      if (seen_[i].value == value) return ++staleReads_ == (resumed_ ? kResumedStaleReads : kStaleReads);
      seen_[i].value = value;  // news: the count starts again
      staleReads_ = 0;
      return false;
    }
    if (sources_ == static_cast<int>(seen_.size())) sources_ = 0;
    seen_[sources_++] = {source, value};
    staleReads_ = 0;
    return false;
  }

  // The devices moved (an interrupt ran): the count starts again. A program
  // woken from a poll that reads the same values again is still in it.
  void DeviceProgress() {
    staleReads_ = 0;
    if (!resumed_) sources_ = 0;
  }
  // The program did something of its own that a poll does not: it wrote a
  // port, changed the screen, took input or waited in the host.
  void ProgramProgress() {
    sources_ = 0;
    staleReads_ = 0;
    resumed_ = false;
  }
  // The machine woke the program from a poll.
  void Woken() {
    staleReads_ = 0;
    resumed_ = true;
  }

  bool WatchesTicks() const {
    for (int i = 0; i < sources_; ++i)
      if (seen_[i].source == kTickCount) return true;
    return false;
  }

 private:
  struct Seen {
    std::uint32_t source = 0;
    std::uint32_t value = 0;
  };
  // A polling loop reads one or two sources; four leave room for one that reads a few.
  std::array<Seen, 4> seen_{};
  int sources_ = 0;
  int staleReads_ = 0;
  bool resumed_ = false;
};

}  // namespace platform::pc
