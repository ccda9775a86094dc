// The telnet layer on any bytes from a client, in pieces of any size: the
// caller's data is never more than came in, and with no command in it, it is
// what came in with each CR's partner (NUL or LF) taken out, also across
// pieces; the replies are only whole option negotiations and never more than
// the client's bytes (no negotiation loop); and any data sent through
// ToNetwork comes back whole through a second codec. A codec that asks for
// the terminal type (and asks directly after the client's first piece)
// passes the same data, adds no more to its replies than a bounded number of
// requests for the next type, and has chosen a character set once it stops
// asking.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/telnet.h"
#include "support/kit_session.h"

namespace {

using fuzzsupport::Fail;

constexpr std::uint8_t kIac = 255;
constexpr std::uint8_t kWill = 251;
constexpr std::uint8_t kDont = 254;
constexpr std::string_view kSendTerminalType = "\xFF\xFA\x18\x01\xFF\xF0";

std::span<const std::uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Whole option negotiations, and requests for the terminal type, counted in `requests`.
void CheckReplies(std::string_view reply, int* requests = nullptr) {
  for (std::size_t i = 0; i < reply.size(); i += 3) {
    if (requests != nullptr && reply.substr(i).starts_with(kSendTerminalType)) {
      ++*requests;
      i += kSendTerminalType.size() - 3;
      continue;
    }
    if (reply.size() - i < 3) Fail("a reply that is not whole negotiations");
    const auto iac = static_cast<std::uint8_t>(reply[i]), verb = static_cast<std::uint8_t>(reply[i + 1]);
    if (iac != kIac || verb < kWill || verb > kDont) Fail("a reply that is not an option negotiation");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  platform::host::TelnetCodec server;
  const std::string opening = server.Start();
  platform::host::TelnetCodec asking(true);
  asking.Start();
  std::string received, replies, receivedAsking, repliesAsking;
  int requests = 0;
  std::size_t fromClient = 0;
  while (in.remaining_bytes() > 0) {
    const std::vector<std::uint8_t> piece = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(1, 300));
    fromClient += piece.size();
    std::string reply;
    server.FromNetwork(piece, received, reply);
    CheckReplies(reply);
    replies += reply;
    reply.clear();
    asking.FromNetwork(piece, receivedAsking, reply);
    // The client's first piece came after the quiet time.
    if (fromClient == piece.size()) asking.AskDirectly(reply);
    CheckReplies(reply, &requests);
    repliesAsking += reply;
  }
  if (received.size() > fromClient) Fail("more data than the client sent");
  if (replies.size() > fromClient) Fail("more replies than the client's bytes call for");
  if (receivedAsking != received) Fail("asking for the terminal type changed the data");
  if (requests > platform::host::TelnetCodec::kMostTerminalTypes) Fail("the terminal type asked for too often");
  if (repliesAsking.size() > fromClient + requests * kSendTerminalType.size())
    Fail("more replies than the client's bytes and the requests call for");
  if (asking.TerminalTypes().size() > static_cast<std::size_t>(platform::host::TelnetCodec::kMostTerminalTypes))
    Fail("more terminal types kept than asked for");
  for (const std::string& type : asking.TerminalTypes())
    if (type.size() > platform::host::TelnetCodec::kLongestTerminalType) Fail("a terminal type kept whole past its bound");
  asking.StopAsking();
  if (!asking.ChosenCharacterSet()) Fail("no character set chosen once the asking stopped");
  // The pieces are the input's first fromClient bytes (their lengths came off its end).
  const std::string_view sentByClient(reinterpret_cast<const char*>(data), fromClient);
  if (sentByClient.find(static_cast<char>(kIac)) == std::string_view::npos) {
    std::string expected;
    for (std::size_t i = 0; i < sentByClient.size(); ++i) {
      const bool partner = i > 0 && sentByClient[i - 1] == '\r' && (sentByClient[i] == '\0' || sentByClient[i] == '\n');
      if (!partner) expected += sentByClient[i];
    }
    if (received != expected) Fail("plain data not passed as it came, CR partners taken out");
  }

  // Whatever the door sends reaches the other side as it was; CR is left out,
  // as the receiving side takes CR NUL and CR LF for CR.
  std::string sent(reinterpret_cast<const char*>(data), size);
  std::erase(sent, '\r');
  std::string wire;
  server.ToNetwork(Bytes(sent), wire);
  platform::host::TelnetCodec other;
  std::string back, reply;
  other.FromNetwork(Bytes(wire), back, reply);
  if (back != sent) Fail("data sent through ToNetwork came back changed");
  return 0;
}
