// The telnet layer on any bytes from a client, in pieces of any size: the
// caller's data is never more than came in, and with no command in it, it is
// what came in with each CR's partner (NUL or LF) taken out, also across
// pieces; the replies are only whole option negotiations and never more than
// the client's bytes (no negotiation loop); and any data sent through
// ToNetwork comes back whole through a second codec.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/telnet.h"
#include "support/kit_session.h"

namespace {

using fuzzsupport::Fail;

constexpr std::uint8_t kIac = 255;
constexpr std::uint8_t kWill = 251;
constexpr std::uint8_t kDont = 254;

std::span<const std::uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

void CheckReplies(const std::string& reply) {
  if (reply.size() % 3 != 0) Fail("a reply that is not whole negotiations");
  for (std::size_t i = 0; i < reply.size(); i += 3) {
    const auto iac = static_cast<std::uint8_t>(reply[i]), verb = static_cast<std::uint8_t>(reply[i + 1]);
    if (iac != kIac || verb < kWill || verb > kDont) Fail("a reply that is not an option negotiation");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  platform::TelnetCodec server;
  const std::string opening = server.Start();
  std::string received, replies;
  std::size_t fromClient = 0;
  while (in.remaining_bytes() > 0) {
    const std::vector<std::uint8_t> piece = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(1, 300));
    fromClient += piece.size();
    std::string reply;
    server.FromNetwork(piece, received, reply);
    CheckReplies(reply);
    replies += reply;
  }
  if (received.size() > fromClient) Fail("more data than the client sent");
  if (replies.size() > fromClient) Fail("more replies than the client's bytes call for");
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
  platform::TelnetCodec other;
  std::string back, reply;
  other.FromNetwork(Bytes(wire), back, reply);
  if (back != sent) Fail("data sent through ToNetwork came back changed");
  return 0;
}
