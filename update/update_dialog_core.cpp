/*
 * Joins the updater to the dialog: handlers pass the user's actions on, and the updater's events
 * come back as view calls and message boxes. FormShow comes before Button1Click, because it reads
 * the CurrentDate that the run is given. ReceivedBytes carries the total of earlier parts from
 * DownloadProgressed to IdHTTPWorkBegin.
 */
#include "update/update_dialog_core.h"

#include "database/location.h"
#include "database/version_record.h"
#include "support/gbk.h"
#include "support/message_box.h"

namespace jorvip {
namespace {

std::string Decimal(std::int64_t v) { return std::to_string(v); }

}  // namespace

// Members are built in the order of their declaration, so updater_ must stay declared above
// DownloadImage and IdHTTP, which refer into it. The base class reads DownloadPageUrl before the
// options are moved away.
UpdateDialogCore::UpdateDialogCore(UpdateView& view, MessageSink& boxes, UpdateOptions options)
    : UpdateBoxes(boxes, options.DownloadPageUrl),
      view_(view),
      updater_(*this, std::move(options)),
      DownloadImage(updater_.DownloadImage()),
      IdHTTP(updater_.Http()) {}

std::string UpdateDialogCore::RecordCountCaption(std::uint32_t records) {
    return JORVIP_GBK("当前数据库记录：") + Decimal(records) + JORVIP_GBK("条");
}

std::string UpdateDialogCore::DownloadMessage() const { return DownloadFailureMessage(Options().DownloadPageUrl); }

bool UpdateDialogCore::GetCopyWrite(UpdateDescriptor* buffer) {
    std::optional<UpdateDescriptor> descriptor = updater_.FetchDescriptor();
    if (!descriptor) return false;
    *buffer = *descriptor;
    return true;
}

void UpdateDialogCore::ReadCurrentDatabase() {
    if (!CurrentDatabase) return;
    std::uint32_t n = RecordCount(*CurrentDatabase);
    // Without a date in the version record, CurrentDate keeps its earlier value.
    if (auto date = ImageVersionDate(CurrentDatabase->Data(), CurrentDatabase->Size())) CurrentDate = *date;
    view_.SetLabel1Caption(RecordCountCaption(n));
}

void UpdateDialogCore::FormShow() {
    if (Options().ChooseFileNameOnShow) ChooseDatabaseFileName();
    Updated = false;
    DialogLinkUrl = Utf8ToGbk(Options().SiteUrl);  // the link holds GBK, like the descriptor's
    view_.ShowRecordCountLine(true);
    // Read before the descriptor, so the record count shows even when the fetch fails, and Offers
    // below compares against this database's date.
    ReadCurrentDatabase();

    std::optional<UpdateDescriptor> descriptor = updater_.ReadDescriptor();
    // After a failure the link keeps the site address set above.
    if (!descriptor) {
        ShowErrorBox(Boxes(), DescriptorFailureMessage());
        return;
    }
    view_.SetLabel5Caption(descriptor->LinkCaptionText());
    DialogLinkUrl = std::string(descriptor->LinkUrlText());
    if (!Offers(*descriptor, CurrentDate)) ShowInfoBox(Boxes(), UpToDateMessage());
}

// Other handlers can run inside this call, since progress events let the view process input. Until
// Run returns, outcome_ holds the previous result.
void UpdateDialogCore::Button1Click() { outcome_ = updater_.Run(CurrentDate); }

void UpdateDialogCore::RunBegun() {
    ReceivedBytes = 0;
    view_.SetButtonsEnabled(false);
}

// With 150 bytes in all, 22 of them from the current part, ReceivedBytes becomes 128.
void UpdateDialogCore::DownloadProgressed(const DownloadProgress& progress) {
    // What the parts before the current one brought.
    ReceivedBytes = static_cast<std::int32_t>(progress.Bytes - progress.PartBytes);
}

void UpdateDialogCore::Installed(const InstalledUpdate& installed) {
    view_.SetLabel1Caption(RecordCountCaption(installed.Records));
    UpdateBoxes::Installed(installed);
    // The installed database is current from now on, so the same offer is not taken twice.
    CurrentDate = installed.Descriptor.DatabaseDate;
    Updated = true;
}

void UpdateDialogCore::Button2Click() { view_.CloseDialog(); }

void UpdateDialogCore::Label5Click() {
    // The address may come from the descriptor; one that IsWebAddress refuses is ignored without a
    // message.
    if (IsWebAddress(DialogLinkUrl)) view_.OpenUrl(DialogLinkUrl);
}

void UpdateDialogCore::IdHTTPWorkBegin(std::int64_t expected) {
    view_.SetBarMaximum(expected);
    // Kilobytes are rounded up: 1025 expected bytes show as "/2K".
    view_.SetLabel4Caption("/" + Decimal((expected + 1023) / 1024) + "K");
    view_.SetLabel3Caption(Decimal(static_cast<std::uint32_t>(ReceivedBytes / 1024)));
    view_.ShowProgressLine();
}

void UpdateDialogCore::IdHTTPWork(std::int64_t received) {
    view_.SetBarPosition(received);
    view_.SetLabel3Caption(Decimal((received + 1023) / 1024));
    view_.RepaintLabel3();
    // Lets a click on 退出 arrive during the transfer, which is how a run gets cancelled from the
    // window.
    view_.ProcessEvents();
}

void UpdateDialogCore::IdHTTPWorkEnd() { view_.ShowRecordCountLine(false); }

}  // namespace jorvip
