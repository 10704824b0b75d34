#include "update/unit2.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QKeyEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QUrl>
#include <algorithm>
#include <climits>

#include "support/gbk.h"
#include "support/settings.h"
#include "update/curl_transport.h"

namespace jorvip {
namespace {

constexpr int kClientWidth = 297;
constexpr int kClientHeight = 118;

// A fixed border with a caption and no border icons at all.
constexpr Qt::WindowFlags kWindowFlags =
    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint;

std::optional<UpdateOptions>& OptionsForTests() {
    static std::optional<UpdateOptions> options;
    return options;
}

UpdateOptions DefaultOptions() { return OptionsForTests() ? *OptionsForTests() : UpdateOptions(); }

// The window speaks HTTP through libcurl directly.
UpdateOptions WithTransport(UpdateOptions options) {
    if (!options.Transport) options.Transport = &CurlHttpTransport();
    return options;
}

QString FromGbk(std::string_view gbk) { return QString::fromStdString(GbkToUtf8(gbk)); }

QLabel* MakeLabel(QWidget* parent, const char* name, const QRect& geometry, const QString& caption,
                  Qt::Alignment alignment) {
    auto* label = new QLabel(parent);
    // Captions may come from the update site: never markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(caption);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(geometry);
    label->setAlignment(alignment | Qt::AlignTop);
    return label;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QRect& geometry, const QString& caption) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(geometry);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// The progress bar counts bytes in an int.
int BarValue(std::int64_t bytes) { return static_cast<int>(std::clamp<std::int64_t>(bytes, 0, INT_MAX)); }

// Marks the show step for as long as it runs, however it ends.
class ShowStep {
public:
    explicit ShowStep(bool& flag) : flag_(flag) { flag_ = true; }
    ~ShowStep() { flag_ = false; }

private:
    bool& flag_;
};

}  // namespace

TForm2::TForm2(QWidget* owner, MessageSink& messages, LinkOpener openLink)
    : TForm2(owner, messages, std::move(openLink), DefaultOptions()) {}

TForm2::TForm2(QWidget* owner, MessageSink& messages, LinkOpener openLink, UpdateOptions options)
    : QDialog(owner, kWindowFlags),
      core_(*this, messages, WithTransport(std::move(options))),
      openLink_(std::move(openLink)) {
    setObjectName(QStringLiteral("Form2"));
    BuildControls(owner);
}

TForm2::~TForm2() = default;

QString TForm2::Caption() {
    return QStringLiteral("Jorv版IP数据库（") + QString::fromUtf8(settings::kSiteName) + QStringLiteral("）");
}

void TForm2::SetOptionsForTests(std::optional<UpdateOptions> options) { OptionsForTests() = std::move(options); }

void TForm2::BuildControls(QWidget* owner) {
    setWindowTitle(Caption());
    // The main window's face and icon.
    if (owner) {
        setFont(owner->window()->font());
        setWindowIcon(owner->window()->windowIcon());
    }
    setFixedSize(kClientWidth, kClientHeight);
    setSizeGripEnabled(false);

    Label5 = MakeLabel(this, "Label5", QRect(4, 12, 289, 14), QStringLiteral("Jorv网络提供下载"), Qt::AlignHCenter);
    Label5->setFont(font());
    QPalette blue = Label5->palette();
    blue.setColor(QPalette::WindowText, QColor(0, 0, 255));
    Label5->setPalette(blue);
    Label5->setCursor(Qt::PointingHandCursor);
    Label5->installEventFilter(this);

    Label1 = MakeLabel(this, "Label1", QRect(4, 40, 285, 14), FromGbk(UpdateDialogCore::RecordCountCaption(0)),
                       Qt::AlignHCenter);
    Label2 = MakeLabel(this, "Label2", QRect(8, 40, 121, 14), QStringLiteral("正在下载："), Qt::AlignRight);
    Label3 = MakeLabel(this, "Label3", QRect(128, 40, 45, 14), QStringLiteral("0"), Qt::AlignRight);
    Label4 = MakeLabel(this, "Label4", QRect(172, 40, 121, 14), QStringLiteral("/0K"), Qt::AlignLeft);

    Bar = new QProgressBar(this);
    Bar->setObjectName(QStringLiteral("Bar"));
    Bar->setGeometry(4, 64, 285, 16);
    Bar->setRange(0, 100);
    Bar->setValue(0);
    Bar->setTextVisible(false);

    Button1 = MakeButton(this, "Button1", QRect(53, 88, 75, 25), QStringLiteral("升级"));
    Button2 = MakeButton(this, "Button2", QRect(169, 88, 75, 25), QStringLiteral("退出"));
    setTabOrder(Button1, Button2);

    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(Button1); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(Button2); });
}

void TForm2::CentreOverOwner() {
    QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    if (!owner) return;
    const QRect over = owner->frameGeometry();
    QPoint at(over.x() + (over.width() - frameGeometry().width()) / 2,
              over.y() + (over.height() - frameGeometry().height()) / 2);
    // Never off the screen the main window is on.
    if (QScreen* screen = owner->screen()) {
        const QRect room = screen->availableGeometry();
        at.setX(std::max(room.left(), std::min(at.x(), room.right() + 1 - frameGeometry().width())));
        at.setY(std::max(room.top(), std::min(at.y(), room.bottom() + 1 - frameGeometry().height())));
    }
    move(at);
}

void TForm2::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (event->spontaneous()) return;
    CentreOverOwner();
    FormShow();
}

void TForm2::FormShow() {
    ShowStep step(inShowStep_);
    core_.FormShow();
}

void TForm2::Button1Click(QObject*) {
    core_.Button1Click();
    // 退出 was pressed during the run: the run has stopped, now the dialog closes.
    if (closeAfterRun_) {
        closeAfterRun_ = false;
        core_.Button2Click();
    }
}

void TForm2::Button2Click(QObject*) {
    if (core_.Running()) {
        core_.RequestCancel();
        closeAfterRun_ = true;
        return;
    }
    core_.Button2Click();
}

void TForm2::Label5Click(QObject*) { core_.Label5Click(); }

void TForm2::reject() {
    // Escape and the window manager's close come here too; a running step
    // must finish first.
    if (Busy()) return;
    QDialog::reject();
}

void TForm2::keyPressEvent(QKeyEvent* event) {
    // 退出 is the way out; Escape closes nothing.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool TForm2::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Label5) {
        // A double click is one click on the link, not two: the release that ends it opens nothing.
        if (event->type() == QEvent::MouseButtonDblClick) linkDoubleClick_ = true;
        if (event->type() == QEvent::MouseButtonRelease) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            const bool second = linkDoubleClick_;
            linkDoubleClick_ = false;
            if (!second && mouse->button() == Qt::LeftButton && Label5->rect().contains(mouse->position().toPoint()))
                Label5Click(Label5);
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TForm2::SetLabel1Caption(std::string_view text) { Label1->setText(FromGbk(text)); }
void TForm2::SetLabel3Caption(std::string_view text) { Label3->setText(FromGbk(text)); }
void TForm2::SetLabel4Caption(std::string_view text) { Label4->setText(FromGbk(text)); }
void TForm2::SetLabel5Caption(std::string_view text) { Label5->setText(FromGbk(text)); }

void TForm2::ShowRecordCountLine(bool repaintNow) {
    Label1->show();
    if (repaintNow) Label1->repaint();
    Label2->hide();
    Label3->hide();
    Label4->hide();
}

void TForm2::ShowProgressLine() {
    Label1->hide();
    for (QLabel* label : {Label2, Label3, Label4}) {
        label->show();
        label->repaint();
    }
}

void TForm2::RepaintLabel3() { Label3->repaint(); }

void TForm2::SetBarMaximum(std::int64_t maximum) {
    const int m = BarValue(maximum);
    barMaximum_ = m;
    // A position beyond the new end stands at the end rather than vanishing.
    const int value = std::min(Bar->value(), m);
    // Qt draws a 0..0 range as a busy indicator; a maximum of 0 is an empty bar.
    Bar->setRange(0, m == 0 ? 1 : m);
    Bar->setValue(value);
}

void TForm2::SetBarPosition(std::int64_t position) { Bar->setValue(std::min(BarValue(position), barMaximum_)); }

void TForm2::SetBarToMaximum() { Bar->setValue(barMaximum_); }

void TForm2::SetButtonsEnabled(bool enabled) {
    running_ = !enabled;
    // 退出 stays enabled: during a run it stops the run, then closes the dialog.
    Button1->setEnabled(enabled);
}

void TForm2::OpenUrl(const std::string& url) {
    const QString page = FromGbk(url);
    if (openLink_)
        openLink_(page);
    else
        QDesktopServices::openUrl(QUrl(page));
}

void TForm2::ProcessEvents() {
    // The show step runs before the dialog is up and modal: the main window
    // must not take input meanwhile, so input waits until the dialog is there.
    QCoreApplication::processEvents(inShowStep_ ? QEventLoop::ExcludeUserInputEvents : QEventLoop::AllEvents);
}

void TForm2::CloseDialog() { reject(); }

}  // namespace jorvip
