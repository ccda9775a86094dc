#include "platform/host/telnet.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

namespace {

using platform::host::TelnetCodec;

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

namespace {

using platform::host::CharacterSet;

const std::string kSendTerminalType = Bytes({IAC, SB, TTYPE, 1, IAC, SE});

std::string TerminalTypeIs(const std::string& type) {
  return Bytes({IAC, SB, TTYPE, 0}) + type + Bytes({IAC, SE});
}

// How a client meets the door's request for its terminal type.
enum class Answering : std::uint8_t {
  kGivesTypes,   // agrees, and gives `types` one a request, the last again when they run out
  kCyclesBack,   // agrees, and starts its list again when it runs out
  kRefuses,      // WONT
  kSilent,       // says nothing until the wait ends
  kAgreesOnly,   // agrees, then gives no type until the wait ends
  kAgreedBefore, // agreed with the board before: says nothing, but gives `types` when asked
};

struct TerminalCase {
  const char* client;
  Answering answering;
  std::vector<std::string> types;
  CharacterSet chosen;
  int requests;  // for the next terminal type
};

const TerminalCase kTerminalCases[] = {
    {"Debian's telnet in xterm", Answering::kGivesTypes, {"XTERM-256COLOR"}, CharacterSet::kUtf8, 2},
    {"plink", Answering::kGivesTypes, {"XTERM"}, CharacterSet::kUtf8, 2},
    {"the Linux console", Answering::kGivesTypes, {"LINUX"}, CharacterSet::kUtf8, 2},
    {"inside screen under tmux", Answering::kGivesTypes, {"screen.xterm-256color"}, CharacterSet::kUtf8, 2},
    {"tmux", Answering::kGivesTypes, {"tmux-256color"}, CharacterSet::kUtf8, 2},
    {"a VT220", Answering::kGivesTypes, {"VT220"}, CharacterSet::kUtf8, 2},
    {"rxvt-unicode", Answering::kGivesTypes, {"rxvt-unicode-256color"}, CharacterSet::kUtf8, 2},
    {"kitty", Answering::kGivesTypes, {"xterm-kitty"}, CharacterSet::kUtf8, 2},
    {"foot", Answering::kGivesTypes, {"Foot"}, CharacterSet::kUtf8, 2},
    {"PuTTY set to its own type", Answering::kGivesTypes, {"putty-256color"}, CharacterSet::kUtf8, 2},
    {"Konsole", Answering::kGivesTypes, {"konsole-256color"}, CharacterSet::kUtf8, 2},
    {"Alacritty", Answering::kGivesTypes, {"ALACRITTY"}, CharacterSet::kUtf8, 2},
    {"kitty by its own name", Answering::kGivesTypes, {"KITTY"}, CharacterSet::kUtf8, 2},
    {"a VT100", Answering::kGivesTypes, {"VT100"}, CharacterSet::kUtf8, 2},
    {"ANSI", Answering::kGivesTypes, {"ANSI"}, CharacterSet::kCp437, 2},
    {"ANSI-BBS", Answering::kGivesTypes, {"ansi-bbs"}, CharacterSet::kCp437, 2},
    {"PC-ANSI", Answering::kGivesTypes, {"PC-ANSI"}, CharacterSet::kCp437, 2},
    {"SyncTERM, its name then its terminal", Answering::kGivesTypes, {"SyncTERM", "ANSI"}, CharacterSet::kCp437, 3},
    {"NetRunner", Answering::kGivesTypes, {"NETRUNNER"}, CharacterSet::kCp437, 2},
    {"a VT52 is no VT1xx", Answering::kGivesTypes, {"VT52"}, CharacterSet::kCp437, 2},
    {"a name that only starts like xterm", Answering::kGivesTypes, {"XTERMINAL"}, CharacterSet::kCp437, 2},
    {"Debian's telnet without TERM", Answering::kGivesTypes, {"UNKNOWN"}, CharacterSet::kUtf8, 2},
    {"telnet with TERM=dumb", Answering::kGivesTypes, {"DUMB"}, CharacterSet::kUtf8, 2},
    {"telnet with TERM=dumb, in its case", Answering::kGivesTypes, {"dumb"}, CharacterSet::kUtf8, 2},
    {"a VT320", Answering::kGivesTypes, {"VT320"}, CharacterSet::kUtf8, 2},
    {"a VT420", Answering::kGivesTypes, {"vt420"}, CharacterSet::kUtf8, 2},
    {"a VT520", Answering::kGivesTypes, {"VT525"}, CharacterSet::kUtf8, 2},
    {"a name that only starts like VT", Answering::kGivesTypes, {"VT6000"}, CharacterSet::kCp437, 2},
    {"a name that only starts like unknown", Answering::kGivesTypes, {"UNKNOWNTERM"}, CharacterSet::kCp437, 2},
    {"a client's own name, then its terminal", Answering::kGivesTypes, {"MUDLET", "XTERM"}, CharacterSet::kUtf8, 3},
    {"a BBS terminal among Unix ones", Answering::kGivesTypes, {"SYNCTERM", "XTERM"}, CharacterSet::kCp437, 3},
    {"MTTS with UTF-8 over an ANSI terminal", Answering::kGivesTypes, {"TINTIN++", "ANSI", "MTTS 2349"},
     CharacterSet::kUtf8, 3},
    {"MTTS without UTF-8 over xterm", Answering::kGivesTypes, {"MUSHCLIENT", "XTERM", "mtts 9"}, CharacterSet::kCp437, 3},
    {"a list that starts again", Answering::kCyclesBack, {"MUDLET", "XTERM"}, CharacterSet::kUtf8, 3},
    {"a list without end", Answering::kCyclesBack, {"A", "B", "C", "D", "E", "F", "XTERM"}, CharacterSet::kCp437, 4},
    {"a refusal", Answering::kRefuses, {}, CharacterSet::kCp437, 0},
    {"silence, asked directly too", Answering::kSilent, {}, CharacterSet::kCp437, 1},
    {"agreement, then silence", Answering::kAgreesOnly, {}, CharacterSet::kCp437, 1},
    {"silence, then xterm when asked directly", Answering::kAgreedBefore, {"XTERM"}, CharacterSet::kUtf8, 2},
    {"silence, then ANSI when asked directly", Answering::kAgreedBefore, {"ANSI"}, CharacterSet::kCp437, 2},
};

// The door asks for the terminal type right after its own offers, asks again
// after each answer until the client's list ends, and chooses by all of it.
// A client that says nothing for a while is asked for its type directly; the
// wait's end chooses for a client that has not finished. Each answer is also
// fed a byte at a time, as the line reads it.
TEST(TelnetCodecTest, TheClientsTerminalTypesChooseTheCharacterSet) {
  for (bool bytewise : {false, true}) {
    for (const TerminalCase& c : kTerminalCases) {
      SCOPED_TRACE(std::string(c.client) + (bytewise ? " (a byte at a time)" : ""));
      TelnetCodec codec(true);
      EXPECT_TRUE(codec.Start().ends_with(Negotiate({{DO, TTYPE}})));
      std::string data, reply;
      auto send = [&](const std::string& bytes) {
        if (!bytewise) return codec.FromNetwork(AsBytes(bytes), data, reply);
        for (char b : bytes) codec.FromNetwork(AsBytes(std::string(1, b)), data, reply);
      };
      if (c.answering == Answering::kRefuses) send(Negotiate({{WONT, TTYPE}}));
      const bool agrees = c.answering == Answering::kGivesTypes || c.answering == Answering::kCyclesBack ||
                          c.answering == Answering::kAgreesOnly;
      if (agrees) send(Negotiate({{WILL, TTYPE}}));
      int requests = 0, given = 0;
      auto answerRequests = [&] {
        for (std::size_t at; (at = reply.find(kSendTerminalType)) != std::string::npos && requests < 10;) {
          reply.erase(at, kSendTerminalType.size());
          ++requests;
          if (c.types.empty()) continue;
          const std::size_t n = c.types.size();
          const std::size_t i = c.answering == Answering::kCyclesBack ? given % n : std::min<std::size_t>(given, n - 1);
          ++given;
          send(TerminalTypeIs(c.types[i]));
        }
      };
      answerRequests();
      // The quiet time is over.
      codec.AskDirectly(reply);
      answerRequests();
      EXPECT_EQ(requests, c.requests);
      EXPECT_EQ(reply, "");
      EXPECT_EQ(data, "");
      const bool answered = c.answering != Answering::kSilent && c.answering != Answering::kAgreesOnly;
      EXPECT_EQ(codec.ChosenCharacterSet().has_value(), answered);
      codec.StopAsking();
      EXPECT_EQ(codec.ChosenCharacterSet(), c.chosen);
    }
  }
}

// The terminal type is asked for only when the character set is to be
// chosen; an offer of it after the choice is declined, and an answer after it
// changes nothing.
TEST(TelnetCodecTest, TheTerminalTypeIsAskedForOnlyUntilTheChoice) {
  TelnetCodec given;
  EXPECT_EQ(given.Start().find(Negotiate({{DO, TTYPE}})), std::string::npos);
  std::string data, reply;
  given.FromNetwork(AsBytes(Negotiate({{WILL, TTYPE}}) + TerminalTypeIs("XTERM")), data, reply);
  EXPECT_EQ(reply, Negotiate({{DONT, TTYPE}}));
  EXPECT_EQ(given.ChosenCharacterSet(), std::nullopt);

  TelnetCodec late(true);
  late.Start();
  late.StopAsking();
  reply.clear();
  late.FromNetwork(AsBytes(Negotiate({{WILL, TTYPE}}) + TerminalTypeIs("XTERM") + "x"), data, reply);
  EXPECT_EQ(reply, Negotiate({{DONT, TTYPE}}));
  EXPECT_EQ(data, "x");
  EXPECT_EQ(late.ChosenCharacterSet(), CharacterSet::kCp437);
}

// A terminal type longer than any is kept only to its bound; what it starts
// with still chooses.
TEST(TelnetCodecTest, ALongTerminalTypeIsKeptToItsBound) {
  TelnetCodec codec(true);
  codec.Start();
  std::string data, reply;
  const std::string type = "xterm-" + std::string(3000, 'x');
  codec.FromNetwork(AsBytes(Negotiate({{WILL, TTYPE}}) + TerminalTypeIs(type) + TerminalTypeIs(type)), data, reply);
  ASSERT_EQ(codec.TerminalTypes().size(), 1u);
  EXPECT_EQ(codec.TerminalTypes()[0], type.substr(0, TelnetCodec::kLongestTerminalType));
  EXPECT_EQ(codec.ChosenCharacterSet(), CharacterSet::kUtf8);
  EXPECT_EQ(data, "");
}

}  // namespace
