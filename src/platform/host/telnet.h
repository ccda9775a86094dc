#pragma once
// The server side of telnet for a caller's line: libtelnet keeps the option
// state (RFC 1143) and parses commands and subnegotiations; this class
// decides what a character-mode door server agrees to and turns the client's
// line ends into the CR a PC terminal program sends. Asked to, it also asks
// the client for its terminal type (RFC 1091) and chooses by the answers the
// character set the caller's terminal shows.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct telnet_t;
union telnet_event_t;

namespace platform::host {

// What the caller's terminal shows a byte as: the PC's own characters, or
// UTF-8 (the door's code page 437 translated).
enum class CharacterSet : std::uint8_t { kCp437, kUtf8 };

// The character set for a terminal that called itself by `types`, in the
// order given (the client's own name may come first, then its terminal, then
// MTTS flags): the flags' UTF-8 bit when they come; else code page 437 for a
// BBS terminal (ANSI, SyncTERM ...) among them, UTF-8 for a Unix terminal
// (xterm-256color, screen, linux ...), and code page 437 when neither is named.
CharacterSet CharacterSetFor(const std::vector<std::string>& types);

class TelnetCodec {
 public:
  // The most terminal types asked for: a client's name, its terminal, its
  // MTTS flags and the repeat that ends its list.
  static constexpr int kMostTerminalTypes = 4;
  // The longest terminal type kept; the rest of a longer one is left off.
  static constexpr std::size_t kLongestTerminalType = 64;

  // `askTerminalType`: the client is asked for its terminal type (and the
  // character set chosen by it); else that option is refused as any other.
  explicit TelnetCodec(bool askTerminalType = false);
  ~TelnetCodec();
  TelnetCodec(const TelnetCodec&) = delete;
  TelnetCodec& operator=(const TelnetCodec&) = delete;

  // What the server sends first: it will echo and suppress go-ahead, so the
  // client sends each key as it is typed and shows only what comes back, and
  // binary both ways, so all 8 bits of code page 437 pass; and, when asked
  // to, that it wants the client's terminal type.
  std::string Start();

  // Bytes from the client: the caller's data is appended to `data`, the
  // answers the protocol needs to `reply` (to be sent to the client). Binary,
  // suppress-go-ahead and echo (from us) are agreed to, every other option is
  // refused, subnegotiations and other commands are swallowed. CR NUL and
  // CR LF become CR, also when the CR ends one call and its partner starts
  // the next; a bare LF stays.
  void FromNetwork(std::span<const std::uint8_t> in, std::string& data, std::string& reply);

  // Data for the client with each IAC byte doubled; other bytes are sent as
  // they are, CR included.
  void ToNetwork(std::span<const std::uint8_t> in, std::string& out);

  // The character set the client's terminal types call for, once it has
  // given them all (its list repeats, MTTS flags come, or the most are
  // given) or refused the option; nullopt while it is still being asked.
  // The terminal type is asked for again after each answer until then.
  std::optional<CharacterSet> ChosenCharacterSet() const { return chosen_; }
  // The client has said nothing to the request for its terminal type: one
  // that agreed to give it before (to the board that hands the door its
  // call) does not answer a second request, but gives it when asked for it.
  // Appends that one question to `reply`; nothing once the client has
  // answered the request, or when it has been asked so already.
  void AskDirectly(std::string& reply);
  // The wait for the answers is over: the choice is made from what the
  // client has said so far (nothing: code page 437). An offer of its
  // terminal type after this is declined.
  void StopAsking();
  // What the client has called its terminal, in order.
  const std::vector<std::string>& TerminalTypes() const { return terminalTypes_; }

 private:
  static void OnEvent(telnet_t* telnet, telnet_event_t* event, void* self);
  void AppendData(const char* bytes, std::size_t size);
  void OnTerminalType(std::string_view type);

  telnet_t* telnet_ = nullptr;
  std::string* data_ = nullptr;  // where the event handler puts what it is given
  std::string* send_ = nullptr;
  bool afterCr_ = false;  // the last data byte was CR: a NUL or LF after it is its partner
  bool inLongSubnegotiation_ = false;  // past libtelnet's buffer, until its IAC SE
  // Where the client's bytes are, for the option of a subnegotiation's start.
  enum class Framing : std::uint8_t { kData, kIac, kOption, kSbOption };
  Framing framing_ = Framing::kData;
  std::uint8_t verb_ = 0;  // the command of the option negotiation being framed
  std::string scratch_;
  bool asking_ = false;  // the terminal type is asked for and the choice not yet made
  bool heard_ = false;   // the client has answered the request (WILL, WONT or a type)
  bool askedDirectly_ = false;
  std::vector<std::string> terminalTypes_;
  std::optional<CharacterSet> chosen_;
};

}  // namespace platform::host
