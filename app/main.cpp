// The entry point of the JorvIP window.
#include <unistd.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/application.h"
#include "app/program_icon.h"
#include "app/unit1.h"
#include "database/location.h"

namespace {

constexpr const char kHelp[] =
    "usage: jorvip [ADDRESS]\n"
    "\n"
    "Opens the JorvIP window. With ADDRESS (an address, a host name or another\n"
    "query text) the window starts with it in the query field and runs the query\n"
    "once the database is loaded.\n"
    "\n"
    "options:\n"
    "  -h, --help     show this help and exit\n"
    "  --version      show the version and exit\n"
    "  Qt's own options (such as -platform NAME, -display NAME, -style NAME) work as\n"
    "  in every Qt program.\n"
    "\n"
    "The database is ip.dat, ZuvOdav.dat or Zelnor.dat in the current directory, else\n"
    "Ovelt.DAT: in the current directory, then in $XDG_DATA_HOME/jorvip\n"
    "(~/.local/share/jorvip), then beside the program. JORVIP_DB names a file\n"
    "outright. See jorvip(1).\n";

// Without a display Qt would abort; say what to do instead.
bool HaveDisplay() {
    return std::getenv("QT_QPA_PLATFORM") || std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
}

// What Qt says while its platform starts. A platform that cannot start (a
// display that is gone or refuses us) ends in a fatal message, which would
// abort: it becomes one line and status 1 instead.
struct HeldMessage {
    QtMsgType Type;
    const char* File;  // the context's texts are Qt's own constants
    int Line;
    const char* Function;
    const char* Category;
    QString Text;
};
std::vector<HeldMessage> held;

void HoldStartupMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtFatalMsg) {
        held.push_back({type, context.file, context.line, context.function, context.category, text});
        return;
    }
    QString reason = held.empty() ? text.section(QLatin1Char('\n'), 0, 0) : held.front().Text;
    reason = reason.simplified();
    std::fprintf(stderr, "jorvip: cannot open the window: %s\n", reason.toLocal8Bit().constData());
    std::fflush(stderr);
    ::_exit(1);
}

void ReleaseStartupMessages(QtMessageHandler previous) {
    qInstallMessageHandler(previous);
    for (const HeldMessage& m : held)
        qt_message_output(m.Type, QMessageLogContext(m.File, m.Line, m.Function, m.Category), m.Text);
    held.clear();
}

int UsageError(const QString& message) {
    std::fprintf(stderr, "jorvip: %s (jorvip --help tells more)\n", message.toLocal8Bit().constData());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // Help and version need no display; Qt's own options are left to Qt.
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::puts("jorvip " JORVIP_VERSION);
            return 0;
        }
    }
    if (!HaveDisplay()) {
        std::fprintf(stderr,
                     "jorvip: no display (DISPLAY and WAYLAND_DISPLAY are unset); under a virtual one: xvfb-run -a %s\n",
                     argv[0]);
        return 1;
    }

    QtMessageHandler previous = qInstallMessageHandler(HoldStartupMessage);
    jorvip::Application app(argc, argv);
    ReleaseStartupMessages(previous);

    // What Qt left of the arguments: its own options are gone.
    QStringList rest = app.arguments().mid(1);
    QString address;
    bool options = true;
    for (const QString& a : rest) {
        if (options && a == QLatin1String("--")) {
            options = false;
        } else if (options && a.startsWith(QLatin1Char('-')) && a.size() > 1) {
            return UsageError(QStringLiteral("unknown option ") + a);
        } else if (!address.isNull()) {
            return UsageError(QStringLiteral("one ADDRESS at most"));
        } else {
            address = a;
        }
    }

    app.setApplicationName(QStringLiteral("jorvip"));
    app.setApplicationVersion(QStringLiteral(JORVIP_VERSION));
    app.setDesktopFileName(QStringLiteral("jorvip"));
    app.setWindowIcon(jorvip::ProgramIcon());
    jorvip::InstallQtTranslations(app);
    if (const char* named = jorvip::DatabaseFileFromEnvironment()) jorvip::UseDatabaseFile(named);
    try {
        jorvip::TForm1 Form1;
        Form1.show();
        if (!address.isNull()) Form1.QueryOnStart(address);
        app.exec();
    } catch (...) {
        jorvip::ReportCurrentException();
    }
    return 0;
}
