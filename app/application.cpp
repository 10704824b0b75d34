/*
 * Gives the windows their shared services: exception reports, page opening, Qt's translations and
 * the form font. An exception leaving an event handler is caught in notify, rethrown in
 * ReportCurrentException to learn its type, and passed to ReportException, which prefers the hook
 * and otherwise shows a modal box. The owner and both hooks live in function-local statics,
 * created at first use.
 */
#include "app/application.h"

#include <QDesktopServices>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPointer>
#include <QTranslator>
#include <QUrl>
#include <exception>

namespace jorvip {
namespace {

// QPointer turns null when the widget is destroyed, so a later report gets no parent instead of a
// dangling one.
QPointer<QWidget>& Owner() {
    static QPointer<QWidget> owner;
    return owner;
}

ExceptionReportHook& ReportHook() {
    static ExceptionReportHook hook;
    return hook;
}

OpenUrlHook& UrlHook() {
    static OpenUrlHook hook;
    return hook;
}

}  // namespace

QString ApplicationTitle() { return QStringLiteral("JorvIP地址数据库查询程序"); }

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Application::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ReportCurrentException();
    }
    return false;
}

QTranslator* InstallQtTranslations(QCoreApplication& app) {
    auto* translator = new QTranslator(&app);
    // qt_zh_CN gathers qtbase_zh_CN and the other modules' texts.
    if (!translator->load(QStringLiteral("qt_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(translator)) {
        // Deleting a child also takes it off its parent's list, so app does not delete it again.
        delete translator;
        return nullptr;
    }
    return translator;
}

void ReportException(const QString& message) {
    if (ReportHook()) {
        ReportHook()(ApplicationTitle(), message);
        return;
    }
    QMessageBox box(QMessageBox::Critical, ApplicationTitle(), message, QMessageBox::Ok, Owner().data());
    box.setTextFormat(Qt::PlainText);  // a message may quote a path
    box.exec();
}

void ReportCurrentException() {
    // Exceptions of other kinds are reported with an empty message.
    try {
        // A bare throw needs an exception in flight; without one it calls std::terminate.
        throw;
    } catch (const std::exception& e) {
        // The bytes of what() are read as UTF-8.
        ReportException(QString::fromUtf8(e.what()));
    } catch (...) {
        ReportException(QString());
    }
}

void SetReportOwner(QWidget* owner) { Owner() = owner; }
QWidget* ReportOwner() { return Owner().data(); }

void SetExceptionReportHook(ExceptionReportHook hook) { ReportHook() = std::move(hook); }

void OpenInBrowser(const QString& url) {
    if (UrlHook()) {
        UrlHook()(url);
        return;
    }
    QDesktopServices::openUrl(QUrl(url));
}

void SetOpenUrlHook(OpenUrlHook hook) { UrlHook() = std::move(hook); }

QStringList FormFontFamilies() {
    return {QStringLiteral("SimSun"),      QStringLiteral("宋体"),
            QStringLiteral("NSimSun"),     QStringLiteral("WenQuanYi Zen Hei Mono"),
            QStringLiteral("Noto Sans Mono CJK SC"), QStringLiteral("monospace")};
}

QFont FormFont(int pixelSize, bool bold) {
    QFont font;
    font.setFamilies(FormFontFamilies());
    // The hint steers Qt's substitute when none of the families is installed.
    font.setStyleHint(QFont::TypeWriter);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

}  // namespace jorvip
