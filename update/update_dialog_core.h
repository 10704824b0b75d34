// The update dialog's state and handlers, without any toolkit: the Qt dialog
// and the tests each supply an UpdateView and a MessageSink. 升级 runs the
// Updater, whose events become the progress display, the buttons and the boxes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "database/ip_database.h"
#include "support/sinks.h"
#include "update/descriptor.h"
#include "update/http_client.h"
#include "update/update_messages.h"
#include "update/updater.h"

namespace jorvip {

// The dialog's controls as the handlers use them. Texts are GBK.
class UpdateView {
public:
    virtual ~UpdateView() = default;
    virtual void SetLabel1Caption(std::string_view text) = 0;  // record-count line
    virtual void SetLabel3Caption(std::string_view text) = 0;  // kilobytes received
    virtual void SetLabel4Caption(std::string_view text) = 0;  // "/" kilobytes expected "K"
    virtual void SetLabel5Caption(std::string_view text) = 0;  // the link
    // Label1 shown, Label2-4 hidden; `repaintNow` paints Label1 at once.
    virtual void ShowRecordCountLine(bool repaintNow) = 0;
    // Label1 hidden, Label2-4 shown and painted at once.
    virtual void ShowProgressLine() = 0;
    virtual void RepaintLabel3() = 0;
    virtual void SetBarMaximum(std::int64_t maximum) = 0;
    virtual void SetBarPosition(std::int64_t position) = 0;
    virtual void SetBarToMaximum() = 0;
    // Off while a run goes on. 升级 follows it; 退出 may stay enabled to stop the run.
    virtual void SetButtonsEnabled(bool enabled) = 0;
    virtual void OpenUrl(const std::string& url) = 0;  // the browser
    virtual void ProcessEvents() = 0;
    virtual void CloseDialog() = 0;
};

class UpdateDialogCore : private UpdateBoxes {
public:
    UpdateDialogCore(UpdateView& view, MessageSink& boxes, UpdateOptions options = {});
    UpdateDialogCore(const UpdateDialogCore&) = delete;
    UpdateDialogCore& operator=(const UpdateDialogCore&) = delete;

private:
    UpdateView& view_;
    Updater updater_;
    UpdateRunOutcome outcome_ = UpdateRunOutcome::None;

public:
    // Fields of the dialog.
    std::int32_t CurrentDate = 0;
    std::int32_t ReceivedBytes = 0;
    const std::unique_ptr<std::vector<std::uint8_t>>& DownloadImage;  // the updater's, only during a run
    std::shared_ptr<const IpDatabase> CurrentDatabase;                 // borrowed, only read
    bool Updated = false;
    std::string DialogLinkUrl;
    HttpClient& IdHTTP;  // the updater's

    // Fetches and validates the descriptor; copies it into *buffer only when valid.
    bool GetCopyWrite(UpdateDescriptor* buffer);
    void FormShow();
    // The part of the show step that reads the current database: the
    // record-count caption and CurrentDate.
    void ReadCurrentDatabase();
    void Button1Click();
    void Button2Click();
    void Label5Click();
    void IdHTTPWorkBegin(std::int64_t expected);
    void IdHTTPWork(std::int64_t received);
    void IdHTTPWorkEnd();

    // Stops a running 升级 at its next progress event or request, before
    // anything is installed. No effect when no run goes on.
    void RequestCancel() { updater_.RequestCancel(); }
    bool Running() const { return updater_.Running(); }

    UpdateRunOutcome LastOutcome() const { return outcome_; }
    // Why the last request that failed did; empty when the last descriptor
    // fetch or run had none.
    const std::string& LastFailure() const { return updater_.LastFailure(); }
    const UpdateOptions& Options() const { return updater_.Options(); }

    // The texts the dialog shows (GBK).
    static std::string RecordCountCaption(std::uint32_t records);
    std::string DownloadMessage() const;

private:
    // The updater's events.
    void TransferBegun(std::int64_t expected) override { IdHTTPWorkBegin(expected); }
    void TransferProgressed(std::int64_t received) override { IdHTTPWork(received); }
    void TransferEnded() override { IdHTTPWorkEnd(); }
    void StillWaiting() override { view_.ProcessEvents(); }
    void RunBegun() override;
    void DownloadProgressed(const DownloadProgress& progress) override;
    void Downloaded() override { view_.SetBarToMaximum(); }
    void Installed(const InstalledUpdate& installed) override;
    void RunEnded(UpdateRunOutcome) override { view_.SetButtonsEnabled(true); }
};

}  // namespace jorvip
