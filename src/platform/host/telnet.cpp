#include "platform/host/telnet.h"

#include <cstddef>  // libtelnet.h uses size_t without including it
#include <libtelnet.h>

#include <new>
#include <string_view>

namespace platform {
namespace {

// What a character-mode server agrees to: it echoes (the client must not),
// and goes without go-ahead and in binary both ways. libtelnet refuses every
// option not listed here with DONT or WONT.
constexpr telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {-1, 0, 0},
};

constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr char kNul = '\0';
constexpr std::string_view kOverflowWarning = "subnegotiation buffer size limit reached";

}  // namespace

TelnetCodec::TelnetCodec() : telnet_(telnet_init(kOptions, &TelnetCodec::OnEvent, 0, this)) {
  if (telnet_ == nullptr) throw std::bad_alloc();
}

TelnetCodec::~TelnetCodec() { telnet_free(telnet_); }

std::string TelnetCodec::Start() {
  std::string out;
  send_ = &out;
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
  send_ = nullptr;
  return out;
}

void TelnetCodec::FromNetwork(std::span<const std::uint8_t> in, std::string& data,
                              std::string& reply) {
  // libtelnet starts inflating everything after a client's IAC SB COMPRESS2
  // IAC SE, an option this server never agreed to: what the caller types
  // would become whatever inflating it makes. Such a subnegotiation goes to
  // libtelnet as one of BINARY, which it only reports.
  scratch_.assign(reinterpret_cast<const char*>(in.data()), in.size());
  for (char& c : scratch_) {
    const auto b = static_cast<std::uint8_t>(c);
    switch (framing_) {
      case Framing::kData: framing_ = b == TELNET_IAC ? Framing::kIac : Framing::kData; break;
      case Framing::kIac:
        framing_ = b == TELNET_SB                       ? Framing::kSbOption
                   : b >= TELNET_WILL && b <= TELNET_DONT ? Framing::kOption
                                                          : Framing::kData;
        break;
      case Framing::kOption: framing_ = Framing::kData; break;
      case Framing::kSbOption:
        if (b == TELNET_TELOPT_COMPRESS2) c = static_cast<char>(TELNET_TELOPT_BINARY);
        framing_ = b == TELNET_IAC ? Framing::kIac : Framing::kData;
        break;
    }
  }
  data_ = &data;
  send_ = &reply;
  telnet_recv(telnet_, scratch_.data(), scratch_.size());
  data_ = nullptr;
  send_ = nullptr;
}

void TelnetCodec::ToNetwork(std::span<const std::uint8_t> in, std::string& out) {
  send_ = &out;
  telnet_send(telnet_, reinterpret_cast<const char*>(in.data()), in.size());
  send_ = nullptr;
}

void TelnetCodec::OnEvent(telnet_t*, telnet_event_t* event, void* self) {
  auto& codec = *static_cast<TelnetCodec*>(self);
  switch (event->type) {
    case TELNET_EV_DATA:
      if (!codec.inLongSubnegotiation_) codec.AppendData(event->data.buffer, event->data.size);
      break;
    case TELNET_EV_SEND:
      if (codec.send_ != nullptr) codec.send_->append(event->data.buffer, event->data.size);
      break;
    case TELNET_EV_WARNING:
      // A subnegotiation too long for libtelnet's buffer: it goes back to
      // reading data, so the rest up to the IAC SE would reach the caller.
      // libtelnet 0.21 leaves the event's errcode unset; its text tells.
      if (event->error.msg != nullptr &&
          std::string_view(event->error.msg).starts_with(kOverflowWarning))
        codec.inLongSubnegotiation_ = true;
      break;
    case TELNET_EV_IAC:
      if (event->iac.cmd == TELNET_SE) codec.inLongSubnegotiation_ = false;
      break;
    default:
      // Negotiation results, other commands (NOP, AYT, GA ...),
      // subnegotiations and errors of a confused peer: nothing for the caller.
      break;
  }
}

void TelnetCodec::AppendData(const char* bytes, std::size_t size) {
  if (data_ == nullptr) return;
  for (std::size_t i = 0; i < size; ++i) {
    char c = bytes[i];
    bool partner = afterCr_ && (c == kNul || c == kLf);
    afterCr_ = c == kCr;
    if (!partner) data_->push_back(c);
  }
}

}  // namespace platform
