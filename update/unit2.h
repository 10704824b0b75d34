// The update dialog: the small modal window of the online update. Its fields
// and handlers live in UpdateDialogCore; this window is the view they act on.
#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "update/update_dialog_core.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace jorvip {

class TForm2 final : public QDialog, private UpdateView {
    Q_OBJECT
public:
    // Opens a web page in the user's browser.
    using LinkOpener = std::function<void(const QString& url)>;

    // `owner` is the main window: the dialog takes its font and icon and is
    // centred over it. Message boxes go to `messages`, which belong to the
    // main window; the link goes to `openLink`. Without `options` the build's
    // addresses are used (or those set for tests).
    TForm2(QWidget* owner, MessageSink& messages, LinkOpener openLink);
    TForm2(QWidget* owner, MessageSink& messages, LinkOpener openLink, UpdateOptions options);
    ~TForm2() override;

    // "Jorv版IP数据库（" + SiteName + "）".
    static QString Caption();

    // The components, each owned by the form; IdHTTP is the core's client.
    QLabel* Label1;
    QProgressBar* Bar;
    QPushButton* Button1;
    QPushButton* Button2;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label4;
    QLabel* Label5;

    // The fields.
    std::int32_t& CurrentDate() { return core_.CurrentDate; }
    std::int32_t& ReceivedBytes() { return core_.ReceivedBytes; }
    std::shared_ptr<const IpDatabase>& CurrentDatabase() { return core_.CurrentDatabase; }
    bool& Updated() { return core_.Updated; }
    const std::string& DialogLinkUrl() const { return core_.DialogLinkUrl; }
    UpdateDialogCore& Core() { return core_; }

    // The handlers.
    bool GetCopyWrite(UpdateDescriptor* buffer) { return core_.GetCopyWrite(buffer); }
    void Button2Click(QObject* sender);
    void FormShow();
    void Button1Click(QObject* sender);
    void IdHTTPWorkBegin(std::int64_t expected) { core_.IdHTTPWorkBegin(expected); }
    void IdHTTPWork(std::int64_t received) { core_.IdHTTPWork(received); }
    void IdHTTPWorkEnd() { core_.IdHTTPWorkEnd(); }
    void Label5Click(QObject* sender);

    // True while the show step or a run of 升级 is going: the dialog then
    // refuses Escape and every attempt to close it; 退出 stops a run and
    // closes the dialog once the run has ended.
    bool Busy() const { return inShowStep_ || running_; }

    // The bar's maximum as the transfer set it; Qt's own range differs for 0.
    int BarMaximum() const { return barMaximum_; }

    // Addresses that dialogs made without options use instead of the
    // build's (tests); nullopt goes back to the build's.
    static void SetOptionsForTests(std::optional<UpdateOptions> options);

public slots:
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls(QWidget* owner);
    void CentreOverOwner();

    // UpdateView
    void SetLabel1Caption(std::string_view text) override;
    void SetLabel3Caption(std::string_view text) override;
    void SetLabel4Caption(std::string_view text) override;
    void SetLabel5Caption(std::string_view text) override;
    void ShowRecordCountLine(bool repaintNow) override;
    void ShowProgressLine() override;
    void RepaintLabel3() override;
    void SetBarMaximum(std::int64_t maximum) override;
    void SetBarPosition(std::int64_t position) override;
    void SetBarToMaximum() override;
    void SetButtonsEnabled(bool enabled) override;
    void OpenUrl(const std::string& url) override;
    void ProcessEvents() override;
    void CloseDialog() override;

    UpdateDialogCore core_;
    LinkOpener openLink_;
    bool inShowStep_ = false;
    bool running_ = false;
    bool closeAfterRun_ = false;
    bool linkDoubleClick_ = false;
    int barMaximum_ = 100;
};

}  // namespace jorvip
