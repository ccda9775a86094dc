#include "platform/host/telnet.h"

#include <cstddef>  // libtelnet.h uses size_t without including it
#include <libtelnet.h>

#include <cctype>
#include <charconv>
#include <new>
#include <string_view>

namespace platform::host {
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

// Terminal types by family. A type is of a family when it is the family's
// name, or that name and then "-" or "." and more (xterm-256color,
// screen.xterm-256color), letters in either case; "#" stands for a digit.
struct TerminalFamily {
  std::string_view name;
  CharacterSet characters;
};
constexpr TerminalFamily kTerminalFamilies[] = {
    // BBS terminals, which draw code page 437 as a PC's screen does.
    {"ansi", CharacterSet::kCp437},
    {"ansi-bbs", CharacterSet::kCp437},
    {"pc-ansi", CharacterSet::kCp437},
    {"syncterm", CharacterSet::kCp437},
    {"netrunner", CharacterSet::kCp437},
    // Unix terminals, which show what a UTF-8 locale sends them.
    {"xterm", CharacterSet::kUtf8},
    {"linux", CharacterSet::kUtf8},
    {"screen", CharacterSet::kUtf8},
    {"tmux", CharacterSet::kUtf8},
    {"rxvt", CharacterSet::kUtf8},
    {"vt1##", CharacterSet::kUtf8},
    {"vt2##", CharacterSet::kUtf8},
    {"vt3##", CharacterSet::kUtf8},
    {"vt4##", CharacterSet::kUtf8},
    {"vt5##", CharacterSet::kUtf8},
    {"putty", CharacterSet::kUtf8},
    {"konsole", CharacterSet::kUtf8},
    {"alacritty", CharacterSet::kUtf8},
    {"foot", CharacterSet::kUtf8},
    {"kitty", CharacterSet::kUtf8},
    {"st", CharacterSet::kUtf8},
    {"gnome", CharacterSet::kUtf8},
    {"vte", CharacterSet::kUtf8},
    {"wezterm", CharacterSet::kUtf8},
    {"ghostty", CharacterSet::kUtf8},
    {"mlterm", CharacterSet::kUtf8},
    {"mintty", CharacterSet::kUtf8},
    {"iterm2", CharacterSet::kUtf8},
    {"contour", CharacterSet::kUtf8},
    {"eterm", CharacterSet::kUtf8},
    // What Unix telnet clients send for a terminal they cannot name (TERM
    // unset: "UNKNOWN"; an editor's shell or a pipe: "dumb"). BBS clients
    // name theirs, so these are Unix terminals, and a UTF-8 locale's.
    {"unknown", CharacterSet::kUtf8},
    {"dumb", CharacterSet::kUtf8},
};

// MTTS flags come as a terminal type "MTTS <number>"; this bit of it says the
// client takes UTF-8.
constexpr std::string_view kMttsPrefix = "mtts ";
constexpr unsigned kMttsUtf8 = 4;

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool StartsWithFolded(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (Lower(text[i]) != prefix[i]) return false;
  return true;
}

bool OfFamily(std::string_view type, std::string_view family) {
  if (type.size() < family.size()) return false;
  for (std::size_t i = 0; i < family.size(); ++i) {
    const char c = Lower(type[i]);
    if (family[i] == '#' ? !std::isdigit(static_cast<unsigned char>(c)) : c != family[i]) return false;
  }
  return type.size() == family.size() || type[family.size()] == '-' || type[family.size()] == '.';
}

std::optional<CharacterSet> FamilyOf(std::string_view type) {
  for (const TerminalFamily& f : kTerminalFamilies)
    if (OfFamily(type, f.name)) return f.characters;
  return std::nullopt;
}

std::optional<unsigned> MttsFlags(std::string_view type) {
  if (!StartsWithFolded(type, kMttsPrefix)) return std::nullopt;
  const std::string_view digits = type.substr(kMttsPrefix.size());
  unsigned flags = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), flags);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return flags;
}

}  // namespace

CharacterSet CharacterSetFor(const std::vector<std::string>& types) {
  std::optional<CharacterSet> named;
  for (const std::string& type : types) {
    if (std::optional<unsigned> flags = MttsFlags(type))
      return *flags & kMttsUtf8 ? CharacterSet::kUtf8 : CharacterSet::kCp437;
    // A BBS terminal named anywhere is one, whatever else the client says.
    if (std::optional<CharacterSet> family = FamilyOf(type); family && named != CharacterSet::kCp437)
      named = family;
  }
  return named.value_or(CharacterSet::kCp437);
}

TelnetCodec::TelnetCodec(bool askTerminalType)
    : telnet_(telnet_init(kOptions, &TelnetCodec::OnEvent, 0, this)), asking_(askTerminalType) {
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
  // Not in kOptions: only the answer to this request is taken.
  if (asking_) telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_TTYPE);
  send_ = nullptr;
  return out;
}

void TelnetCodec::AskDirectly(std::string& reply) {
  if (!asking_ || heard_ || askedDirectly_) return;
  askedDirectly_ = true;
  send_ = &reply;
  telnet_ttype_send(telnet_);
  send_ = nullptr;
}

void TelnetCodec::StopAsking() {
  if (!asking_) return;
  asking_ = false;
  chosen_ = CharacterSetFor(terminalTypes_);
}

// Asked again until the list repeats (RFC 1091: the last type again, or some
// clients' first), or MTTS flags say what is needed.
void TelnetCodec::OnTerminalType(std::string_view type) {
  if (!asking_) return;
  heard_ = true;
  type = type.substr(0, kLongestTerminalType);
  const bool repeated = !terminalTypes_.empty() && (type == terminalTypes_.back() || type == terminalTypes_.front());
  if (!repeated) terminalTypes_.emplace_back(type);
  if (repeated || MttsFlags(type) || terminalTypes_.size() >= static_cast<std::size_t>(kMostTerminalTypes))
    StopAsking();
  else
    telnet_ttype_send(telnet_);
}

void TelnetCodec::FromNetwork(std::span<const std::uint8_t> in, std::string& data,
                              std::string& reply) {
  // libtelnet starts inflating everything after a client's IAC SB COMPRESS2
  // IAC SE, an option this server never agreed to: what the caller types
  // would become whatever inflating it makes. Such a subnegotiation goes to
  // libtelnet as one of BINARY, which it only reports. A refusal of the
  // terminal type the door asked for is seen here too: libtelnet reports
  // none that answers its own request.
  scratch_.assign(reinterpret_cast<const char*>(in.data()), in.size());
  bool refusedTerminalType = false;
  for (char& c : scratch_) {
    const auto b = static_cast<std::uint8_t>(c);
    switch (framing_) {
      case Framing::kData: framing_ = b == TELNET_IAC ? Framing::kIac : Framing::kData; break;
      case Framing::kIac:
        framing_ = b == TELNET_SB                       ? Framing::kSbOption
                   : b >= TELNET_WILL && b <= TELNET_DONT ? Framing::kOption
                                                          : Framing::kData;
        verb_ = b;
        break;
      case Framing::kOption:
        refusedTerminalType |= verb_ == TELNET_WONT && b == TELNET_TELOPT_TTYPE;
        framing_ = Framing::kData;
        break;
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
  if (refusedTerminalType) StopAsking();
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
    case TELNET_EV_WILL:
      // The client agrees to give its terminal type: the first is asked
      // for, unless it was already (the client takes the question after its
      // agreement). Once the choice is made, a late agreement is taken back.
      if (event->neg.telopt == TELNET_TELOPT_TTYPE) {
        codec.heard_ = true;
        if (!codec.asking_)
          telnet_negotiate(codec.telnet_, TELNET_DONT, TELNET_TELOPT_TTYPE);
        else if (!codec.askedDirectly_)
          telnet_ttype_send(codec.telnet_);
      }
      break;
    case TELNET_EV_WONT:
      if (event->neg.telopt == TELNET_TELOPT_TTYPE) codec.StopAsking();
      break;
    case TELNET_EV_TTYPE:
      if (event->ttype.cmd == TELNET_TTYPE_IS)
        codec.OnTerminalType(event->ttype.name != nullptr ? event->ttype.name : "");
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

}  // namespace platform::host
