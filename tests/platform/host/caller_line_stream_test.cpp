// The byte stream under a caller's line, on real socket pairs and pipes: one
// byte read per request, output kept while the host takes none, the bound,
// and each way a stream ends.
#include "platform/host/line_stream.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "platform/host/host_wait.h"
#include "platform/pc/clock.h"

namespace {

using platform::host::ByteStream;
using platform::pc::LineChar;
using platform::host::Ownership;
using platform::host::StreamLine;

std::int64_t Now() { return platform::pc::CurrentClock().MonotonicMicros(); }

class Pair {
 public:
  Pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    door = fds[0];
    caller = fds[1];
  }
  ~Pair() {
    for (int fd : {door, caller})
      if (fd >= 0) ::close(fd);
  }
  void Send(std::string_view bytes) const { ASSERT_EQ(::write(caller, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
  std::string ReadAll() const {
    std::string out;
    char buf[65536];
    for (pollfd p{caller, POLLIN, 0}; ::poll(&p, 1, 0) > 0;) {
      ssize_t n = ::read(caller, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }
  void CloseCaller() {
    ::close(caller);
    caller = -1;
  }
  int door = -1;
  int caller = -1;
};

std::string Received(StreamLine& line) {
  std::string out;
  while (auto c = line.Receive(Now())) out += static_cast<char>(c->data);
  return out;
}

class CallerLineStreamTest : public ::testing::Test {
 protected:
  void TearDown() override { platform::host::HostWaitReset(); }
};

TEST_F(CallerLineStreamTest, OneByteIsTakenPerRequestAndTheRestStaysInTheStream) {
  Pair pair;
  StreamLine line(std::make_unique<ByteStream>(pair.door, pair.door, Ownership::kHanded), {});
  pair.Send("xyG\r");
  for (char expected : {'x', 'y'}) {
    std::optional<LineChar> c = line.Receive(Now());
    ASSERT_TRUE(c);
    EXPECT_EQ(c->data, expected);
  }
  // The door stops reading; the board finds what nobody took.
  line.StopReceiving();
  EXPECT_EQ(line.Receive(Now()), std::nullopt);
  char rest[8] = {};
  EXPECT_EQ(::recv(pair.door, rest, sizeof rest, MSG_DONTWAIT), 2);
  EXPECT_EQ(std::string(rest, 2), "G\r");
  EXPECT_TRUE(line.GetModemInputs().dcd);
}

TEST_F(CallerLineStreamTest, OutputTheHostDoesNotTakeWaitsAndGoesOutInOrder) {
  Pair pair;
  int small = 4096;
  ::setsockopt(pair.door, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  ByteStream stream(pair.door, pair.door, Ownership::kHanded);
  std::string sent;
  for (int i = 0; stream.Pending() == 0; ++i) {
    std::string chunk(1000, static_cast<char>('a' + i % 26));
    stream.Write(chunk);
    sent += chunk;
  }
  EXPECT_TRUE(stream.Open());
  // Refused, the stream asks the host again only once a wait has seen room.
  std::string got = pair.ReadAll();
  stream.Flush();
  EXPECT_GT(stream.Pending(), 0u);
  while (got.size() < sent.size()) {
    platform::host::IdleWait(10'000'000);
    stream.Flush();
    got += pair.ReadAll();
  }
  EXPECT_EQ(got, sent);
  EXPECT_EQ(stream.Pending(), 0u);
}

TEST_F(CallerLineStreamTest, ACallerWhoTakesNothingPastTheBoundIsGone) {
  Pair pair;
  ByteStream stream(pair.door, pair.door, Ownership::kHanded);
  std::string block(4096, '.');
  while (stream.Open()) stream.Write(block);
  EXPECT_EQ(stream.EndReason(), "the caller took no output for too long");
  EXPECT_EQ(stream.Pending(), 0u);
  // Ended, the stream no longer watches for room: the caller reading at last
  // wakes no wait.
  pair.ReadAll();
  EXPECT_FALSE(platform::host::IdleWait(10'000));
  EXPECT_FALSE(platform::host::TakeWritableSeen(pair.door)) << "the wait still watched for room";
}

TEST_F(CallerLineStreamTest, EachEndOfTheStreamDropsCarrierOnly) {
  struct Case {
    const char* what;
    bool writeFirst;
    const char* reason;
  };
  for (const Case& c : {Case{"end of stream", false, "the caller hung up (end of stream)"},
                        Case{"a write to a closed peer", true, "the caller hung up (Broken pipe)"}}) {
    SCOPED_TRACE(c.what);
    Pair pair;
    StreamLine line(std::make_unique<ByteStream>(pair.door, pair.door, Ownership::kHanded), {});
    pair.CloseCaller();
    if (c.writeFirst) line.Transmit('x', true);
    EXPECT_EQ(line.Receive(Now()), std::nullopt);
    platform::pc::ModemInputs in = line.GetModemInputs();
    EXPECT_FALSE(in.dcd);
    EXPECT_TRUE(in.dsr);
    EXPECT_TRUE(in.cts);
    EXPECT_EQ(line.Stream().EndReason(), c.reason);
    // The ended stream no longer cuts the idle wait short.
    EXPECT_FALSE(platform::host::IdleWait(1'000));
  }
}

TEST_F(CallerLineStreamTest, AHandedStreamIsLeftOpenAnOwnedOneClosed) {
  Pair pair;
  { ByteStream handed(pair.door, pair.door, Ownership::kHanded); }
  EXPECT_EQ(::write(pair.door, "a", 1), 1);
  int dup = ::dup(pair.door);
  { ByteStream owned(dup, dup, Ownership::kOwned); }
  EXPECT_EQ(::write(dup, "a", 1), -1);
}

// A telnet line asks for the terminal type before it serves: what the caller
// types meanwhile is kept and read in the character set chosen, and what the
// door sends goes out in it.
TEST_F(CallerLineStreamTest, WhatTheCallerTypesWhileItsTerminalTypeIsAskedForIsKept) {
  Pair pair;
  const std::string is("\xFF\xFA\x18\0XTERM\xFF\xF0", 11);
  pair.Send("\xFF\xFB\x18" "\xE2\x95\x93" + is + "\r\n" + is);
  StreamLine line(std::make_unique<ByteStream>(pair.door, pair.door, Ownership::kHanded), {.telnet = true});
  EXPECT_TRUE(line.Options().utf8);
  EXPECT_EQ(Received(line), "\xD6\r");
  const std::string sent = pair.ReadAll();
  EXPECT_TRUE(sent.ends_with("\xFF\xFD\x18\xFF\xFA\x18\x01\xFF\xF0\xFF\xFA\x18\x01\xFF\xF0"))
      << testing::PrintToString(sent);
  line.Transmit(0xD6, true);
  EXPECT_EQ(pair.ReadAll(), "\xE2\x95\x93");
}

// A pipe pair as a board may hand stdin and stdout: read and written a byte at a time.
TEST_F(CallerLineStreamTest, PipesServeAsTheTwoHalves) {
  int in[2], out[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  {
    StreamLine line(std::make_unique<ByteStream>(in[0], out[1], Ownership::kHanded), {});
    ASSERT_EQ(::write(in[1], "hi", 2), 2);
    EXPECT_EQ(Received(line), "hi");
    for (char c : std::string("ok")) line.Transmit(static_cast<std::uint8_t>(c), c == 'o');
    platform::host::IdleWait(0);  // the line hands the host what it sent before the door waits
    char buf[4] = {};
    EXPECT_EQ(::read(out[0], buf, sizeof buf), 2);
    EXPECT_EQ(std::string(buf, 2), "ok");
    ::close(in[1]);
    // The stream is looked at again a character time later.
    for (int i = 0; i < 1000 && line.GetModemInputs().dcd; ++i) {
      EXPECT_EQ(line.Receive(Now()), std::nullopt);
      ::usleep(100);
    }
    EXPECT_FALSE(line.GetModemInputs().dcd);
  }
  for (int fd : {in[0], out[0], out[1]}) ::close(fd);
}

}  // namespace
