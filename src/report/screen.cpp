/*
 * Draws the statistics box line by line through the kit's coloured output, from listing rows it is
 * handed and the totals, title and switches in the shared report state. On a visit the rows come
 * back from the run's private listing file, which is removed once the box is drawn. So the
 * statistics must be collected and the listing written before the visit's screen is shown.
 */
#include "report/screen.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "doorkit/input.h"
#include "doorkit/output.h"
#include "platform/dos/files.h"
#include "report/listing.h"
#include "report/statistics.h"

namespace report {
namespace {

constexpr std::string_view kBoxTop =
    "@X01 .---------------------------------------------------------------------------.";
constexpr std::string_view kTitleStart = " | @X06Last 24hrs Uploads in Conference:@X04 ";
constexpr std::string_view kTitleEnd = " @X01|";
// Blank-filled width of the title: 37 columns before it, 39 here and 2 after make the box's 78.
constexpr std::size_t kTitleField = 39;
constexpr std::string_view kTitleRule =
    " )---------------------------------------------------------------------------(";
constexpr std::string_view kNoUploads =
    " |@X07                Start Uploading Today, Lame Bastards!!                     @X01|";
constexpr std::string_view kListingRule =
    " |- -- ----------------------------------------------------------------------|";
constexpr std::string_view kFooterRule =
    " |@X10---------------------------------------------------------------------------@X01|";
constexpr std::string_view kFooter =
    " |@X12 Vellumtallyscan @X17V1.1@X12 by zRK / vEXa!              Upload Or Die, Bastard.. @X01|";
constexpr std::string_view kBoxBottom =
    " `-------------------------------------------------------------------------^-'";
// Each 0xD6 is a CP437 box-drawing corner.
constexpr std::string_view kKeyPrompt =
    "@X06[\xD6@X07Smack@X06\xD6@X07Any@X06\xD6@X07Key@X06\xD6]@X07";
constexpr std::uint16_t kFullField = 999;

// The listing as the visit wrote it, read back row by row.
std::vector<std::string> ListingRows(platform::dos::TextFile& listing) {
  // The body runs before the first end-of-file test, so there is at least one row;
  // ShowStatisticsScreen calls this only when uploads were listed.
  std::vector<std::string> rows;
  do {
    rows.emplace_back(listing.ReadLine(kListingLineCapacity));
  } while (!listing.Eof());
  return rows;
}

// The totals take two writes that make one line of the box.
void ShowTotals(const BoardTotals& t) {
  doorkit::WriteColoured(" |@X14 Today: @X12" + ThreeDigits(t.Today.Files) + " @X13Files@X12 " +
                         ThreeDigits(t.Today.MB) + " @X13MB's");
  doorkit::WriteColouredLine(" @X12" + ThreeDigits(t.Today.Calls) + "@X13 Calls   @X14Y'Day: @X12" +
                             ThreeDigits(t.Yesterday.Files) + "@X16 @X13Files @X12" +
                             ThreeDigits(t.Yesterday.MB) + " @X13MB's @X12" + ThreeDigits(t.Yesterday.Calls) +
                             " @X13Calls @X01|");
}

}  // namespace

std::string ThreeDigits(std::uint16_t n) {
  std::string s = std::to_string(n > kFullField ? kFullField : n);
  // The cap leaves one to three digits, so the pad count cannot go below zero: 7 gets two zeros,
  // and 1000 has become 999 and gets none.
  return std::string(3 - s.size(), '0') + s;
}

void DrawStatisticsScreen(std::span<const std::string> rows, EndOfScreen end) {
  const ReportState& r = Report();
  if (r.Settings.ClearScreenOn()) {
    doorkit::WriteColoured("@CLS@");
  } else {
    doorkit::SendAndShowLine("");
  }
  doorkit::WriteColouredLine(kBoxTop);
  const std::string_view title = r.Settings.ConferenceTitle;
  // The title setting holds at most 36 characters, so the unsigned subtraction from 39 stays
  // positive: a 10-character title gets 29 blanks.
  doorkit::WriteColouredLine(std::string(kTitleStart) + std::string(title) +
                             std::string(kTitleField - title.size(), ' ') + std::string(kTitleEnd));
  doorkit::WriteColouredLine(kTitleRule);
  if (rows.empty()) doorkit::WriteColouredLine(kNoUploads);
  for (const std::string& row : rows) doorkit::WriteColouredLine(row);
  doorkit::WriteColouredLine(kListingRule);
  ShowTotals(r.Totals);
  doorkit::WriteColouredLine(kFooterRule);
  doorkit::WriteColouredLine(kFooter);
  doorkit::WriteColouredLine(kBoxBottom);
  if (end == EndOfScreen::kKeyPrompt) {
    doorkit::WriteColoured(kKeyPrompt);
    // Polls until the kit returns a non-zero key; the loop sets no time limit of its own.
    while (doorkit::InKey() == 0) {
    }
  }
  doorkit::SendAndShowLine("");
}

void ShowStatisticsScreen() {
  const ReportState& r = Report();
  platform::dos::TextFile listing;
  // The file is there even when nothing was listed, because WriteUploadListing creates it before
  // it looks for uploads; the rows then stay empty and the invitation is drawn.
  listing.Reset(ListingReadPath(), platform::dos::FileAccess::kReadOwn);
  std::vector<std::string> rows;
  if (r.UploadsFound) rows = ListingRows(listing);
  DrawStatisticsScreen(rows, r.Settings.PauseAtEndOn() ? EndOfScreen::kKeyPrompt : EndOfScreen::kNoPrompt);
  // Closed first, as RemoveListing deletes this same file.
  listing.Close();
  RemoveListing();
}

}  // namespace report
