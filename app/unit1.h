// The main window: the query controls, Memo1, the command buttons and the
// status strip with the two links. It owns the database image.
#pragma once

#include <QWidget>
#include <cstdint>
#include <memory>

#include "app/qt_sinks.h"
#include "app/save_dialog.h"
#include "database/location.h"

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace jorvip {

class MemoEdit;

class TForm1 : public QWidget {
    Q_OBJECT
public:
    // `messages` replaces the message boxes (tests); null means real boxes.
    explicit TForm1(MessageSink* messages = nullptr, QWidget* parent = nullptr);
    ~TForm1() override;

    // Caption of the window: "JorvIP地址数据库 （" + SiteName + "）".
    static QString Caption();

    // The components, each owned by the form.
    MemoEdit* const Memo1;
    QFrame* Panel1;
    QRadioButton* RadioButton1;
    QRadioButton* RadioButton2;
    QRadioButton* RadioButton3;
    QLineEdit* Edit2;
    QLabel* Edit2Label;  // "查询字段：" left of Edit2
    QPushButton* BitBtn3;
    QFrame* Panel2;
    QLabel* Label2;
    QLabel* Label1;
    QFrame* Panel3;
    QPushButton* BitBtn1;
    QPushButton* BitBtn2;
    QPushButton* BitBtn5;
    TSaveDialog SaveDialog;
    QPushButton* BitBtn4;

    // Database, Memo1 and the boxes as the core sees them.
    MainWindowCore& Core() { return core_; }
    std::shared_ptr<IpDatabase>& Database() { return core_.Database; }
    MemoLineSink& Memo1Lines() { return memoLines_; }
    // Moves on with every command; a running listing stops when it changes.
    ListingGate& Gate() { return gate_; }

    // Puts `text` into Edit2 and, once the shown window holds a database,
    // runs the query as 查询 does (the text given when the program starts).
    void QueryOnStart(const QString& text);

    // Handlers.
    void FormShow();
    void FormClose();
    void BitBtn3Click(QObject* sender);
    void Edit2KeyDown(QObject* sender, int key, Qt::KeyboardModifiers shift);
    void BitBtn5Click(QObject* sender);
    void BitBtn1Click(QObject* sender);
    void BitBtn2Click(QObject* sender);
    void BitBtn4Click(QObject* sender);
    void RadioButton1Click(QObject* sender);
    void RadioButton2Click(QObject* sender);
    void RadioButton3Click(QObject* sender);
    void Label1Click(QObject* sender);
    void Label2Click(QObject* sender);

    // Runs a handler body: an exception that escapes it goes to the standard
    // exception report, and lines waiting for Memo1 are shown at the end.
    template <typename Body>
    void RunHandler(Body&& body);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls();
    void HandlerFailed();
    void CentreOnScreen();

    MemoLineSink memoLines_;
    BoxMessageSink boxes_;
    MainWindowCore core_;
    ListingGate gate_;
    bool socketsStarted_ = false;
    bool centred_ = false;
    QObject* pressedLink_ = nullptr;  // the link label the left button went down on
};

template <typename Body>
void TForm1::RunHandler(Body&& body) {
    try {
        body();
    } catch (...) {
        HandlerFailed();
    }
    memoLines_.Flush();
}

}  // namespace jorvip
