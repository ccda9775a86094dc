// The text drop files on any bytes, under each form's name: a file gives a
// caller or a message, never both; the message names the file and a line
// and is printable whatever bytes the line held; the caller's fields keep
// their bounds; and the same lines give the same answer whichever line ends
// the board used and whether the last line has one.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "doorkit/drop_files.h"
#include "support/kit_session.h"

namespace {

using doorkit::Caller;
using fuzzsupport::Fail;

// The names boards give the files, DORINFO's for nodes every way it is written.
constexpr std::array<std::string_view, 8> kNames = {"DOOR.SYS",     "door32.sys",   "DORINFO1.DEF", "dorinfo0.def",
                                                    "DORINFOA.DEF", "DORINFO1F.DEF", "chain.txt",    "DORINFOz.DEF"};
constexpr std::size_t kLongestText = 255;

// The same lines with LF after each: CR LF and a lone CR become LF, and a
// last line without its end gets one.
std::string WithLf(const std::string& bytes) {
  std::string lf;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r') {
      lf += '\n';
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    } else {
      lf += bytes[i];
    }
  }
  if (!lf.empty() && lf.back() != '\n') lf += '\n';
  return lf;
}

doorkit::DropRead Read(const std::string& bytes, std::string_view name) {
  return doorkit::ReadDropFile(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), name);
}

void CheckText(const std::string& text, std::size_t longest, const char* what) {
  if (text.size() > longest) Fail(std::string(what) + " longer than a line may give");
  if (text.find_first_of("\r\n") != std::string::npos) Fail(std::string(what) + " holds a line end");
  if (!text.empty() && (text.front() == ' ' || text.back() == ' ')) Fail(std::string(what) + " keeps its blanks");
}

void CheckCaller(const Caller& c) {
  CheckText(c.UserName, 2 * kLongestText + 1, "the name");  // DORINFO's first and last name
  CheckText(c.RealName, kLongestText, "the real name");
  CheckText(c.SecondLine, kLongestText, "the location");
  if (c.UserName.empty()) Fail("a caller without a name");
  if (c.TimeAllowedSecs < 0 || c.BaudRate < 0 || c.SecurityLevel < 0 || c.Node < 0) Fail("a negative amount");
  if (c.ComPort < 0 || c.ComPort > 255) Fail("a com port past COM255");
  if (c.CommHandle < -1) Fail("a handle below -1");
  if (c.LocalMode && c.Comm != doorkit::CommKind::kLocal) Fail("a local caller on a line");
  if (c.UploadCount < 0 || c.DownloadCount < 0 || c.UploadAmount < 0 || c.DownloadAmount < 0) Fail("negative transfers");
}

void CheckError(const std::string& error, std::string_view name) {
  const std::string of = " of " + std::string(name) + ": ";
  const std::size_t at = error.find(of);
  if (!error.starts_with("line ") || at == std::string::npos) Fail("a message that names no line of the file: " + error);
  int line = 0;
  const auto [end, ec] = std::from_chars(error.data() + 5, error.data() + at, line);
  if (ec != std::errc{} || end != error.data() + at || line < 1 || line > 52) Fail("no line number: " + error);
  if (error.find(" expected, found ", at) == std::string::npos) Fail("a message without what was expected: " + error);
  for (char c : error)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F)
      Fail("a message with an unprintable byte: " + error);
  if (error.size() > 300) Fail("a message that quotes too much: " + error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string_view name = kNames[in.ConsumeIntegral<std::uint8_t>() % kNames.size()];
  const std::string bytes = in.ConsumeRemainingBytesAsString();

  const doorkit::DropRead got = Read(bytes, name);
  if (got.caller.has_value() == !got.error.empty()) Fail("a caller and a message, or neither");
  if (got.caller)
    CheckCaller(*got.caller);
  else
    CheckError(got.error, name);

  const doorkit::DropRead lf = Read(WithLf(bytes), name);
  if (lf.error != got.error) Fail("other line ends, another message: " + lf.error + " / " + got.error);
  if (got.caller) {
    const Caller& a = *got.caller;
    const Caller& b = *lf.caller;
    if (a.UserName != b.UserName || a.RealName != b.RealName || a.SecondLine != b.SecondLine ||
        a.TimeAllowedSecs != b.TimeAllowedSecs || a.Comm != b.Comm || a.CommHandle != b.CommHandle ||
        a.LocalMode != b.LocalMode || a.Node != b.Node || a.Ansi != b.Ansi)
      Fail("other line ends, another caller");
  }
  return 0;
}
