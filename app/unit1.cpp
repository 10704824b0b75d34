/*
 * Builds the main window at fixed pixel positions and turns its events into calls of the core.
 * Query text goes to the core as GBK; result lines come back through memoLines_ into Memo1. A long
 * listing lets Qt process events, so a handler can run nested inside an older one: the commands
 * therefore move gate_ on first, which makes the older listing stop once control returns to it.
 * FormShow opens the line sink and loads the database, and FormClose closes the sink and lets the
 * database go.
 */
#include "app/unit1.h"

#include <QCloseEvent>
#include <QFile>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>

#include "app/application.h"
#include "app/memo_edit.h"
#include "app/program_icon.h"
#include "query/export.h"
#include "query/operations.h"
#include "support/gbk.h"
#include "support/program_path.h"
#include "support/settings.h"
#include "support/sockets.h"
#include "update/unit2.h"

namespace jorvip {
namespace {

// The heights add up to the client area: Panel1 57, Memo1 303, Panel3 28 and Panel2 23 make 411.
// Changing one means moving its neighbours, as no layout does it.
constexpr int kClientWidth = 469;
constexpr int kClientHeight = 411;

// CustomizeWindowHint drops Qt's default decorations, so that only the listed ones remain. There
// is no maximise button, which suits the fixed size.
constexpr Qt::WindowFlags kWindowFlags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                         Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                                         Qt::WindowCloseButtonHint;

QFrame* MakePanel(QWidget* parent, const char* name, const QRect& geometry) {
    auto* panel = new QFrame(parent);
    panel->setObjectName(QString::fromLatin1(name));
    // A lowered outer bevel one pixel wide.
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panel->setLineWidth(1);
    panel->setGeometry(geometry);
    return panel;
}

// Returns the control with its own type, so that a maker can wrap the `new` expression and go on
// with the result. The parent given to the constructor owns the control.
template <typename Control>
Control* Place(Control* control, const char* name, const QRect& geometry, const QString& hint) {
    control->setObjectName(QString::fromLatin1(name));
    control->setGeometry(geometry);
    if (!hint.isEmpty()) control->setToolTip(hint);
    control->setCursor(Qt::PointingHandCursor);
    return control;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QRect& geometry, const QString& caption,
                        const QString& hint, const QIcon& picture = QIcon()) {
    auto* button = Place(new QPushButton(caption, parent), name, geometry, hint);
    button->setAutoDefault(false);
    if (!picture.isNull()) {
        button->setIcon(picture);
        button->setIconSize(QSize(14, 14));
    }
    return button;
}

QRadioButton* MakeRadio(QWidget* parent, const char* name, const QRect& geometry, const QString& caption,
                        const QString& hint) {
    return Place(new QRadioButton(caption, parent), name, geometry, hint);
}

// A QLabel has no clicked signal: the link works only after BuildControls has installed the event
// filter on it.
QLabel* MakeLink(QWidget* parent, const char* name, const QRect& geometry, const QString& caption,
                 const QString& hint, const QFont& font) {
    auto* label = Place(new QLabel(caption, parent), name, geometry, hint);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(font);
    return label;
}

}  // namespace

// The members build on each other: the line sink needs the finished Memo1, the boxes flush that
// sink, and the core writes to both. Initialisation follows the order of declaration in the class,
// whatever the order here. A sink passed as `messages` replaces the boxes and must outlive the
// window.
TForm1::TForm1(MessageSink* messages, QWidget* parent)
    : QWidget(parent, kWindowFlags),
      Memo1(new MemoEdit(this)),
      memoLines_(*Memo1),
      boxes_(this, &memoLines_),
      core_(memoLines_, messages ? *messages : boxes_) {
    setObjectName(QStringLiteral("Form1"));
    BuildControls();
    // The database stays absent until the first show.
    StartSockets();
    // Pairs the start with a single stop, either in FormClose or, if the window never closed, in
    // the destructor.
    socketsStarted_ = true;
    SetReportOwner(this);
}

TForm1::~TForm1() {
    if (socketsStarted_) StopSockets();
    // Another owner may have been set since; only this window's own entry is cleared.
    if (ReportOwner() == this) SetReportOwner(nullptr);
}

QString TForm1::Caption() {
    return QStringLiteral("JorvIP地址数据库 （") + QString::fromUtf8(settings::kSiteName) + QStringLiteral("）");
}

void TForm1::BuildControls() {
    setWindowTitle(Caption());
    setWindowIcon(ProgramIcon());
    setFont(FormFont(14));
    setFixedSize(kClientWidth, kClientHeight);
    // Near the centre at once; showEvent centres the frame once its size is known.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(kClientWidth / 2, kClientHeight / 2));

    // Panel1, docked at the top: the query controls.
    Panel1 = MakePanel(this, "Panel1", QRect(0, 0, kClientWidth, 57));
    RadioButton1 = MakeRadio(Panel1, "RadioButton1", QRect(8, 8, 85, 17), QStringLiteral("IP=>地址"),
                             QStringLiteral("输入单个IP，查询IP地址。"));
    RadioButton2 = MakeRadio(Panel1, "RadioButton2", QRect(168, 8, 97, 17), QStringLiteral("地址=>IP段"),
                             QStringLiteral("输入地址，显示包含该地址的IP段。"));
    RadioButton3 = MakeRadio(Panel1, "RadioButton3", QRect(348, 8, 85, 17), QStringLiteral("查询IP段"),
                             QStringLiteral("查询IP段所包含的地址(输入格式：218.0.0.0-218.10.0.0)"));
    // Setting the state in code emits no clicked signal, so no handler runs here.
    RadioButton1->setChecked(true);

    Edit2 = new QLineEdit(Panel1);
    Edit2->setObjectName(QStringLiteral("Edit2"));
    Edit2->setGeometry(80, 32, 305, 22);
    Edit2->setAttribute(Qt::WA_InputMethodEnabled);
    Edit2->installEventFilter(this);
    // The attached label: 70 x 14, 3 pixels left of the field, centred on it.
    Edit2Label = new QLabel(QStringLiteral("查询字段："), Panel1);
    Edit2Label->setObjectName(QStringLiteral("Edit2Label"));
    Edit2Label->setTextFormat(Qt::PlainText);
    // This works out as x = 7 and y = 32 + 4 = 36.
    Edit2Label->setGeometry(80 - 3 - 70, 32 + (22 - 14) / 2, 70, 14);
    Edit2Label->setBuddy(Edit2);

    BitBtn3 = MakeButton(Panel1, "BitBtn3", QRect(396, 32, 65, 21), QStringLiteral("查询"),
                         QStringLiteral("查询输入的数据。"), ButtonPicture(ButtonGlyph::Query));

    // Panel2, docked at the bottom: the two links.
    Panel2 = MakePanel(this, "Panel2", QRect(0, 388, kClientWidth, 23));
    // The two links share the inside of the bevel: Label1 covers x 1 to 355 and Label2 356 to 467,
    // which leaves one pixel at either edge of the 469.
    Label2 = MakeLink(Panel2, "Label2", QRect(356, 1, 112, 21), QString::fromUtf8(settings::kSiteName),
                      QStringLiteral("访问Jorv网络论坛"), FormFont(13, true));
    Label1 = MakeLink(Panel2, "Label1", QRect(1, 1, 355, 21),
                      QStringLiteral("请告知我们错误的IP地址、新IP地址，以便及时更新，谢谢！"),
                      QStringLiteral("点击这里，到网站报告错误的IP地址或新的IP地址"), FormFont(13));
    QPalette blue = Label1->palette();
    blue.setColor(QPalette::WindowText, QColor(0, 0, 255));
    Label1->setPalette(blue);
    Label1->installEventFilter(this);
    Label2->installEventFilter(this);

    // Panel3, docked above Panel2: the command buttons.
    Panel3 = MakePanel(this, "Panel3", QRect(0, 360, kClientWidth, 28));
    BitBtn1 = MakeButton(Panel3, "BitBtn1", QRect(260, 4, 65, 21), QStringLiteral("解压"),
                         QStringLiteral("解压数据库，以TXT格式保存。"), ButtonPicture(ButtonGlyph::Export));
    BitBtn2 = MakeButton(Panel3, "BitBtn2", QRect(392, 4, 65, 21), QStringLiteral("退出"),
                         QStringLiteral("退出本程序。"), ButtonPicture(ButtonGlyph::Quit));
    BitBtn5 = MakeButton(Panel3, "BitBtn5", QRect(12, 4, 65, 21), QStringLiteral("本机IP"),
                         QStringLiteral("显示本机IP。"));
    BitBtn4 = MakeButton(Panel3, "BitBtn4", QRect(128, 3, 65, 21), QStringLiteral("在线升级"),
                         QStringLiteral("在线升级IP数据库。"));

    // Memo1 fills the space between Panel1 and Panel3.
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setGeometry(0, 57, kClientWidth, 360 - 57);
    Memo1->setAttribute(Qt::WA_InputMethodEnabled);

    SaveDialog.Filter = QStringLiteral("Txt Files|*.txt|All Files|*.*");
    SaveDialog.DefaultExt = QStringLiteral("txt");

    // Enter on a focused button clicks it, as Space does.
    for (QPushButton* button : {BitBtn3, BitBtn1, BitBtn2, BitBtn5, BitBtn4}) button->installEventFilter(this);

    // Tab order: Panel1's controls, Panel3's, then Memo1.
    QWidget* order[] = {RadioButton1, RadioButton2, RadioButton3, Edit2, BitBtn3,
                        BitBtn1,      BitBtn2,      BitBtn5,      BitBtn4, Memo1};
    // Each call links one neighbouring pair, so the array order is the tab order.
    for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);

    // The clicked signal comes from the user or click(), not from setChecked, so the radio
    // handlers can reset the other buttons without setting each other off.
    connect(RadioButton1, &QRadioButton::clicked, this, [this] { RadioButton1Click(RadioButton1); });
    connect(RadioButton2, &QRadioButton::clicked, this, [this] { RadioButton2Click(RadioButton2); });
    connect(RadioButton3, &QRadioButton::clicked, this, [this] { RadioButton3Click(RadioButton3); });
    connect(BitBtn3, &QPushButton::clicked, this, [this] { BitBtn3Click(BitBtn3); });
    connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(BitBtn1); });
    connect(BitBtn2, &QPushButton::clicked, this, [this] { BitBtn2Click(BitBtn2); });
    connect(BitBtn5, &QPushButton::clicked, this, [this] { BitBtn5Click(BitBtn5); });
    connect(BitBtn4, &QPushButton::clicked, this, [this] { BitBtn4Click(BitBtn4); });
}

// Lines written before the failure reach the memo first, so that they are visible when the error
// is reported.
void TForm1::HandlerFailed() {
    memoLines_.Flush();
    ReportCurrentException();
}

// Centring happens on the first show only; a window shown again later stays where the user put it.
// A spontaneous event comes from the window system and must not reload the database.
void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!centred_) {
        centred_ = true;
        CentreOnScreen();
    }
    // Restoring a minimised window is no new show.
    if (!event->spontaneous()) FormShow();
}

void TForm1::CentreOnScreen() {
    QScreen* display = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!display) return;
    // The frame, title bar included, is what the user sees centred.
    QRect frame = frameGeometry();
    frame.moveCenter(display->availableGeometry().center());
    // For a top-level window move() places the corner of the frame, not of the client area, so the
    // frame's corner needs no correction.
    move(frame.topLeft());
}

void TForm1::closeEvent(QCloseEvent* event) {
    FormClose();
    event->accept();
}

// Adds Enter to the field and the buttons, and clicks to the two links. Only Enter on a button is
// swallowed. A query started here runs to its end before the filter returns, and its listing may
// process further events, so the filter can be entered again meanwhile.
bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Edit2 && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        Edit2KeyDown(Edit2, key->key(), key->modifiers());
        return false;  // the field still gets every key
    }
    if (event->type() == QEvent::KeyPress && qobject_cast<QPushButton*>(watched)) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return QWidget::eventFilter(watched, event);
        // Holding Enter clicks once, as holding Space does.
        if (!key->isAutoRepeat()) static_cast<QPushButton*>(watched)->click();
        return true;
    }
    if (watched == Label1 || watched == Label2) {
        // A click is a press and a release on the label. The second press of
        // a double-click arrives as a double-click event: it opens nothing.
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) pressedLink_ = watched;
            break;
        case QEvent::MouseButtonDblClick:
            // A double-click arrives as press, release, double-click, release. With the mark
            // cleared here, the last release finds no matching press.
            pressedLink_ = nullptr;
            break;
        case QEvent::MouseButtonRelease: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton) break;
            // Qt sends the release to the label that took the press even when the pointer has left
            // it. Pressing on Label1 and letting go outside must not open the link, hence the test
            // of the position.
            const bool clicked = pressedLink_ == watched &&
                                 static_cast<QWidget*>(watched)->rect().contains(mouse->position().toPoint());
            pressedLink_ = nullptr;
            if (!clicked) break;
            if (watched == Label1) Label1Click(Label1);
            else Label2Click(Label2);
            break;
        }
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Runs on every show that the program itself causes, and again from BitBtn4Click after an update,
// so it must cope with a window that is already open and listing.
void TForm1::FormShow() {
    RunHandler([&] {
        gate_.Begin();
        // Clearing the flag cannot revive a listing from before the close: Begin has moved the
        // generation past the one its pump remembers.
        gate_.Closing = false;
        // The sink must be open before the loading below, or lines written there would be counted
        // but never shown.
        memoLines_.SetClosed(false);
        ChooseDatabaseFileName();
        Label2->setText(QString::fromUtf8(settings::kCreditText));
        // Paints at once; an ordinary update would wait for the event loop, which does not run
        // until this handler is done.
        Label2->repaint();
        setWindowTitle(Caption());
        LoadDatabase(core_);
        if (CheckDatabaseOpen(core_)) ShowDatabaseSummary(core_);
    });
}

// The text appears in the field at once, while the query follows later in whichever mode is then
// selected. The timer is bound to this window and lapses if the window is destroyed first.
void TForm1::QueryOnStart(const QString& text) {
    Edit2->setText(text);
    // From the event loop, so that the window is painted first. Without a
    // database the show has said so already: no second report.
    QTimer::singleShot(0, this, [this] {
        const IpDatabase* db = core_.Database.get();
        // The window may have been closed before the timer fires, which also resets the database,
        // so both are tested again. The null test has to come before Size().
        if (isVisible() && db && db->Size() > 0 && RecordCount(*db) != 0) BitBtn3Click(BitBtn3);
    });
}

void TForm1::FormClose() {
    RunHandler([&] {
        // A running listing ends at its next breath and writes nothing more;
        // the image it reads lives until it has returned.
        gate_.Begin();
        gate_.Closing = true;
        memoLines_.SetClosed(true);
        core_.Database.reset();
        if (socketsStarted_) {
            StopSockets();
            // Keeps the destructor, or a second close, from stopping the sockets again.
            socketsStarted_ = false;
        }
    });
}

// Reached from the button, from Enter in the field and from QueryOnStart. The sender is ignored
// and may be null. Modes and text are copied first, so that edits made while the listing runs do
// not affect it.
void TForm1::BitBtn3Click(QObject*) {
    RunHandler([&] {
        gate_.Begin();
        ModeButtons modes;
        modes.RadioButton1 = RadioButton1->isChecked();
        modes.RadioButton2 = RadioButton2->isChecked();
        modes.RadioButton3 = RadioButton3->isChecked();
        const std::string query = Utf8ToGbk(Edit2->text().toStdString());
        // The pump remembers the generation at its construction, so it has to follow Begin. If
        // Begin makes it 7, the pump keeps 7; a click during the listing makes it 8, and the next
        // Breathe returns false. A pump built before Begin would end its own listing at the first
        // breath.
        WindowPump pump(gate_, memoLines_);
        // The qualifier picks the free function of the core; the bare name would find this member
        // instead.
        jorvip::BitBtn3Click(core_, modes, query, pump);
    });
}

void TForm1::Edit2KeyDown(QObject*, int key, Qt::KeyboardModifiers) {
    // Enter runs the query whatever Shift, Ctrl or Alt say.
    if (key == Qt::Key_Return || key == Qt::Key_Enter) BitBtn3Click(nullptr);
}

void TForm1::BitBtn5Click(QObject*) {
    RunHandler([&] {
        gate_.Begin();
        jorvip::BitBtn5Click(core_);
    });
}

void TForm1::BitBtn1Click(QObject*) {
    RunHandler([&] {
        gate_.Begin();  // every command ends a running listing
        // Checked before the dialog, so that nobody picks a file name for an export that cannot
        // start.
        if (!CheckExportDatabase(core_)) return;
        SaveDialog.InitialDir = QFile::decodeName(QByteArray::fromStdString(ProgramDirectory()));
        if (!SaveDialog.Execute(this)) return;
        // File names pass through Qt's own file-name encoding in both directions, not through GBK
        // as query texts do.
        ExportDatabase(core_, QFile::encodeName(SaveDialog.FileName).toStdString());
    });
}

// Takes the same way out as the title bar's close button: closeEvent, then FormClose.
void TForm1::BitBtn2Click(QObject*) { close(); }

// A new dialog for every click. It only reads the lent image; the window's
// own show sequence loads the file that the dialog installed.
void TForm1::BitBtn4Click(QObject*) {
    RunHandler([&] {
        gate_.Begin();
        bool updated = false;
        {
            // The inner block destroys the dialog, and with it its hold on the old database,
            // before FormShow loads the new one. That is why the result is copied to `updated`
            // first.
            TForm2 dialog(this, core_.Messages, [](const QString& url) { OpenInBrowser(url); });
            if (CheckDatabaseOpen(core_)) dialog.CurrentDatabase() = core_.Database;
            dialog.exec();
            updated = dialog.Updated();
        }
        if (updated) FormShow();
    });
}

// Radio buttons with a common parent exclude each other in Qt, so the other two are already off
// when this runs; the handler spells out the same rule.
void TForm1::RadioButton1Click(QObject*) {
    RadioButton2->setChecked(false);
    RadioButton3->setChecked(false);
}

void TForm1::RadioButton2Click(QObject*) {
    RadioButton1->setChecked(false);
    RadioButton3->setChecked(false);
}

void TForm1::RadioButton3Click(QObject*) {
    RadioButton2->setChecked(false);
    RadioButton1->setChecked(false);
}

// Opening a link does not touch gate_, so a running listing carries on.
void TForm1::Label1Click(QObject*) {
    RunHandler([] { OpenInBrowser(QString::fromUtf8(settings::kReportUrl)); });
}

void TForm1::Label2Click(QObject*) {
    RunHandler([] { OpenInBrowser(QString::fromUtf8(settings::kSiteUrl)); });
}

}  // namespace jorvip
