#pragma once
// The server side of telnet for a caller's line: libtelnet keeps the option
// state (RFC 1143) and parses commands and subnegotiations; this class
// decides what a character-mode door server agrees to and turns the client's
// line ends into the CR a PC terminal program sends.

#include <cstdint>
#include <span>
#include <string>

struct telnet_t;
union telnet_event_t;

namespace platform {

class TelnetCodec {
 public:
  TelnetCodec();
  ~TelnetCodec();
  TelnetCodec(const TelnetCodec&) = delete;
  TelnetCodec& operator=(const TelnetCodec&) = delete;

  // What the server sends first: it will echo and suppress go-ahead, so the
  // client sends each key as it is typed and shows only what comes back, and
  // binary both ways, so all 8 bits of code page 437 pass.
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

 private:
  static void OnEvent(telnet_t* telnet, telnet_event_t* event, void* self);
  void AppendData(const char* bytes, std::size_t size);

  telnet_t* telnet_ = nullptr;
  std::string* data_ = nullptr;  // where the event handler puts what it is given
  std::string* send_ = nullptr;
  bool afterCr_ = false;  // the last data byte was CR: a NUL or LF after it is its partner
  bool inLongSubnegotiation_ = false;  // past libtelnet's buffer, until its IAC SE
  // Where the client's bytes are, for the option of a subnegotiation's start.
  enum class Framing : std::uint8_t { kData, kIac, kOption, kSbOption };
  Framing framing_ = Framing::kData;
  std::string scratch_;
};

}  // namespace platform
