#include "platform/host/telnet.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

namespace {

using platform::TelnetCodec;

constexpr std::uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
constexpr std::uint8_t GA = 249, AYT = 246, IP = 244, BRK = 243, NOP = 241;
constexpr std::uint8_t BINARY = 0, ECHO = 1, SGA = 3, STATUS = 5, TTYPE = 24, NAWS = 31,
                       TSPEED = 32, LFLOW = 33, LINEMODE = 34, ENCRYPT = 38, NEW_ENVIRON = 39,
                       COMPRESS2 = 86;

std::string Bytes(std::initializer_list<std::uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// IAC <command> <option> for each pair.
struct Negotiation {
  std::uint8_t command;
  std::uint8_t option;
};
std::string Negotiate(std::initializer_list<Negotiation> negotiations) {
  std::string out;
  for (const auto& n : negotiations) out += Bytes({IAC, n.command, n.option});
  return out;
}

std::span<const std::uint8_t> AsBytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

struct Result {
  std::string data;
  std::string reply;
};

// Starts a codec, then feeds it `chunks` one after another.
Result Feed(const std::vector<std::string>& chunks) {
  TelnetCodec codec;
  codec.Start();
  Result r;
  for (const auto& chunk : chunks) codec.FromNetwork(AsBytes(chunk), r.data, r.reply);
  return r;
}

// The same bytes, one at a time: every sequence split at every point.
Result FeedBytewise(const std::vector<std::string>& chunks) {
  std::vector<std::string> bytes;
  for (const auto& chunk : chunks)
    for (char c : chunk) bytes.emplace_back(1, c);
  return Feed(bytes);
}

TEST(TelnetCodecTest, OpensAsACharacterModeServerInBinary) {
  TelnetCodec codec;
  EXPECT_EQ(codec.Start(), Negotiate({{WILL, ECHO}, {WILL, SGA}, {WILL, BINARY}, {DO, BINARY}}));
}

struct Script {
  const char* name;
  std::vector<std::string> chunks;
  std::string data;
  std::string reply;
};

// Openings and keys as the clients send them, recorded from Debian's telnet
// (on port 23, where it offers its own options) and PuTTY's plink.
const Script kScripts[] = {
    {"debian telnet answering, then ab Enter in binary",
     {Negotiate({{DO, ECHO}, {DO, SGA}, {DO, BINARY}, {WILL, BINARY}}), "ab\r"},
     "ab\r",
     ""},
    {"debian telnet's own offers",
     {Negotiate({{DO, ENCRYPT},
                 {WILL, ENCRYPT},
                 {DO, SGA},
                 {WILL, TTYPE},
                 {WILL, NAWS},
                 {WILL, TSPEED},
                 {WILL, LFLOW},
                 {WILL, LINEMODE},
                 {WILL, NEW_ENVIRON},
                 {DO, STATUS},
                 {DO, ECHO},
                 {DO, BINARY},
                 {WILL, BINARY}})},
     "",
     Negotiate({{WONT, ENCRYPT},
                {DONT, ENCRYPT},
                {DONT, TTYPE},
                {DONT, NAWS},
                {DONT, TSPEED},
                {DONT, LFLOW},
                {DONT, LINEMODE},
                {DONT, NEW_ENVIRON},
                {WONT, STATUS}})},
    {"putty's offers",
     {Negotiate({{WILL, NAWS},
                 {WILL, TSPEED},
                 {WILL, TTYPE},
                 {WILL, NEW_ENVIRON},
                 {DO, ECHO},
                 {WILL, SGA},
                 {DO, SGA},
                 {DO, BINARY},
                 {WILL, BINARY}}),
      "ab\r"},
     "ab\r",
     Negotiate({{DONT, NAWS}, {DONT, TSPEED}, {DONT, TTYPE}, {DONT, NEW_ENVIRON}, {DO, SGA}})},
    {"a client that refuses binary sends Enter as CR NUL",
     {Negotiate({{DONT, BINARY}, {WONT, BINARY}, {DO, ECHO}, {DO, SGA}}),
      std::string("ab\r\0cd\r\n", 8)},
     "ab\rcd\r",
     ""},
    {"subnegotiations sent unasked, with IAC IAC inside",
     {Bytes({IAC, SB, NAWS, 0, IAC, IAC, 0, 25, IAC, SE}) + "x" +
      Bytes({IAC, SB, TTYPE, 0, 'A', 'N', 'S', 'I', IAC, SE}) + "y"},
     "xy",
     ""},
    {"IAC IAC is one FFh data byte",
     {"a" + Bytes({IAC, IAC}) + "b"},
     "a\xff"
     "b",
     ""},
    {"commands are swallowed",
     {"a" + Bytes({IAC, NOP, IAC, GA, IAC, AYT, IAC, IP, IAC, BRK}) + "b" + Bytes({IAC, 'c'}) +
      "d"},
     "abd",
     ""},
    {"CR ends one read and its NUL or LF starts the next",
     {"a\r", std::string("\0b\r", 3), "\nc"},
     "a\rb\rc",
     ""},
    {"only the byte right after CR is its partner",
     {std::string("\r\r\n\n\r\0\0", 7)},
     std::string("\r\r\n\r\0", 5),
     ""},
    {"a command between CR and its LF still pairs them",
     {"\r" + Bytes({IAC, NOP}) + "\n"},
     "\r",
     ""},
    {"a subnegotiation that ends in another command",
     {Bytes({IAC, SB, NAWS, 0, 80, IAC, NOP}) + "z"},
     "z",
     ""},
    {"an agreed option asked for again gets no answer",
     {Negotiate({{DO, SGA}, {DO, SGA}, {WILL, SGA}, {WILL, SGA}})},
     "",
     Negotiate({{DO, SGA}})},
    {"a client that offers to echo is told not to",
     {Negotiate({{WILL, ECHO}, {WONT, NAWS}})},
     "",
     Negotiate({{DONT, ECHO}})},
    {"a client turning our echo off is answered and can turn it on again",
     {Negotiate({{DO, ECHO}, {DONT, ECHO}, {DO, ECHO}})},
     "",
     Negotiate({{WONT, ECHO}, {WILL, ECHO}})},
};

TEST(TelnetCodecTest, ClientScriptsGiveTheirDataAndAnswers) {
  for (const Script& s : kScripts) {
    Result whole = Feed(s.chunks);
    EXPECT_EQ(whole.data, s.data) << s.name;
    EXPECT_EQ(whole.reply, s.reply) << s.name;
    Result split = FeedBytewise(s.chunks);
    EXPECT_EQ(split.data, s.data) << s.name << " (a byte at a time)";
    EXPECT_EQ(split.reply, s.reply) << s.name << " (a byte at a time)";
  }
}

// A client that marks the start of compression, which was refused, sends
// plain data all the same: it reaches the caller's data as sent, also when
// it comes a byte at a time, as the line reads it.
TEST(TelnetCodecTest, CompressionStartedUnaskedLeavesTheDataAsSent) {
  // The second after an offer of option FFh, whose IAC is an option, not a command.
  for (std::uint8_t offered : {COMPRESS2, IAC}) {
    const std::vector<std::string> chunks{Bytes({IAC, WILL, offered, IAC, SB, COMPRESS2, IAC, SE}) + "plain", "kept"};
    for (const Result& r : {Feed(chunks), FeedBytewise(chunks)}) {
      EXPECT_EQ(r.data, "plainkept") << int(offered);
      EXPECT_EQ(r.reply, Negotiate({{DONT, offered}}));
    }
  }
}

// libtelnet gives up on a subnegotiation longer than its buffer (16 kB) and
// reads on as data; the rest of it up to IAC SE must not reach the caller.
TEST(TelnetCodecTest, ASubnegotiationLongerThanLibtelnetsBufferIsSwallowedWhole) {
  std::string longSub = Bytes({IAC, SB, NAWS}) + std::string(20000, 'A') + Bytes({IAC, SE});
  Result r = Feed({"x" + longSub + "y", longSub.substr(0, 17000), longSub.substr(17000) + "z"});
  EXPECT_EQ(r.data.substr(0, 8), "xyz") << r.data.size() << " bytes";  // shows no more than 8
  EXPECT_EQ(r.reply, "");
}

TEST(TelnetCodecTest, DataToTheClientHasIacDoubledAndNothingElseChanged) {
  TelnetCodec codec;
  codec.Start();
  std::string all;
  for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
  std::string out;
  codec.ToNetwork(AsBytes(all), out);
  std::string expected = all;
  expected.push_back(static_cast<char>(IAC));
  EXPECT_EQ(out, expected);

  out.clear();
  codec.ToNetwork(AsBytes(Bytes({IAC, IAC, 'x', IAC})), out);
  EXPECT_EQ(out, Bytes({IAC, IAC, IAC, IAC, 'x', IAC, IAC}));

  // The doubling is the one the receiving side undoes.
  TelnetCodec peer;
  std::string data, reply;
  peer.FromNetwork(AsBytes(expected), data, reply);
  EXPECT_EQ(data, all);
}

}  // namespace
