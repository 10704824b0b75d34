// The application object and what every window of the program shares: its
// title, the standard exception report, the browser and the form font.
#pragma once

#include <QApplication>
#include <QFont>
#include <QString>
#include <QStringList>
#include <functional>

class QTranslator;
class QWidget;

namespace jorvip {

// The application title: caption of the exception report.
QString ApplicationTitle();

// Turns an exception that escapes an event handler into the standard report,
// after which the program goes on with the next event.
class Application : public QApplication {
public:
    Application(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Loads Qt's own Chinese texts (dialog buttons, file dialogs, context menus)
// into `app`, so that Qt's parts of the window speak as the rest does.
// Returns the installed translator, owned by `app`, or null when the
// translations are not installed.
QTranslator* InstallQtTranslations(QCoreApplication& app);

// The standard exception report: a modal box with the critical icon, the
// message and the application title, owned by the main window.
void ReportException(const QString& message);
// Reports the exception being handled (call inside a catch block).
void ReportCurrentException();

// The window that owns the report boxes (the main window), or null.
void SetReportOwner(QWidget* owner);
QWidget* ReportOwner();

// Replaces how a report is shown (tests); an empty hook restores the box.
using ExceptionReportHook = std::function<void(const QString& caption, const QString& message)>;
void SetExceptionReportHook(ExceptionReportHook hook);

// Opens a web page in the user's browser; failures are not reported.
void OpenInBrowser(const QString& url);
// Replaces how pages are opened (tests); an empty hook restores the browser.
using OpenUrlHook = std::function<void(const QString& url)>;
void SetOpenUrlHook(OpenUrlHook hook);

// The face of the forms: ASCII half as wide as a Chinese character, so that
// byte columns of the listings line up on screen.
QStringList FormFontFamilies();
QFont FormFont(int pixelSize, bool bold = false);

}  // namespace jorvip
