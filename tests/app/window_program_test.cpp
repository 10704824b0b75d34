// The window program as a user starts it: its arguments, a display that
// cannot be reached, and Qt's own texts in Chinese.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTranslator>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/application.h"
#include "tests/common/fakes.h"
#include "tests/update/child_process.h"

namespace jorvip {
namespace {

struct Outcome {
    int status;
    std::string out, err;
};

// The window program under `env` (after env's own options) with `args`.
Outcome RunWindow(std::vector<std::string> env, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM"};
    argv.insert(argv.end(), env.begin(), env.end());
    argv.push_back(JORVIP_WINDOW_PROGRAM);
    argv.insert(argv.end(), args.begin(), args.end());
    test::TempDir cwd;
    test::Child child(argv, cwd.Path());
    const int status = child.Wait(std::chrono::seconds(30));
    return {status, child.Out(), child.Err()};
}

// An X display number with no server behind it, far from those that
// xvfb-run -a takes (99 downwards).
std::string FreeDisplayNumber() {
    for (int n = 4711; n < 4800; ++n)
        if (!std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)) &&
            !std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock"))
            return std::to_string(n);
    return "4711";
}

TEST(WindowProgramTest, HelpAndVersionNeedNoDisplay) {
    for (const char* option : {"--help", "-h"}) {
        Outcome r = RunWindow({}, {option});
        EXPECT_EQ(r.status, 0) << option;
        EXPECT_EQ(r.out.rfind("usage: jorvip [ADDRESS]\n", 0), 0u) << r.out;
        EXPECT_NE(r.out.find("JORVIP_DB"), std::string::npos);
        EXPECT_EQ(r.err, "");
    }
    Outcome v = RunWindow({}, {"--version"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, "jorvip " JORVIP_VERSION "\n");
    EXPECT_EQ(v.err, "");
}

// The window cannot open: one line on standard error and status 1, never
// Qt's abort; a usage error is status 2.
TEST(WindowProgramTest, ADisplayThatCannotBeReachedIsOneLineAndStatusOne) {
    const std::string n = FreeDisplayNumber();
    struct Case {
        std::vector<std::string> env, args;
        int status;
        std::string err;  // the whole of standard error; a leading '~' means "contains"
    } cases[] = {
        {{"DISPLAY=:" + n}, {}, 1, "jorvip: cannot open the window: could not connect to display :" + n + "\n"},
        {{"DISPLAY=127.0.0.1:" + n}, {"8.8.8.8"}, 1,
         "jorvip: cannot open the window: could not connect to display 127.0.0.1:" + n + "\n"},
        {{"QT_QPA_PLATFORM=nosuchplatform"}, {}, 1,
         "jorvip: cannot open the window: Could not find the Qt platform plugin \"nosuchplatform\" in \"\"\n"},
        {{}, {}, 1, "~xvfb-run -a"},
        {{"QT_QPA_PLATFORM=offscreen"}, {"--no-such-option"}, 2,
         "~jorvip: unknown option --no-such-option (jorvip --help tells more)\n"},
        {{"QT_QPA_PLATFORM=offscreen"}, {"1.2.3.4", "5.6.7.8"}, 2, "~jorvip: one ADDRESS at most"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env.empty() ? "no display" : c.env[0]);
        Outcome r = RunWindow(c.env, c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, "");
        if (c.err[0] == '~') {
            EXPECT_NE(r.err.find(c.err.substr(1)), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err, c.err);
        }
        if (c.status == 1) {
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
    }
}

// Qt's standard buttons and menus speak Chinese like the rest of the window.
TEST(WindowProgramTest, QtsOwnTextsAreChineseWhereTheTranslationsAreInstalled) {
    const QString file = QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_zh_CN.qm");
    if (!std::filesystem::exists(file.toStdString())) GTEST_SKIP() << "no " << file.toStdString();
    QTranslator* translator = InstallQtTranslations(*QCoreApplication::instance());
    ASSERT_NE(translator, nullptr);
    {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("t"), QStringLiteral("m"), QMessageBox::Ok);
        EXPECT_EQ(box.button(QMessageBox::Ok)->text(), QStringLiteral("确定"));
        QLineEdit edit;  // as Edit2
        std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
        QStringList texts;
        for (QAction* action : menu->actions()) texts << action->text();
        EXPECT_TRUE(texts.join(QLatin1Char('|')).contains(QStringLiteral("复制"))) << texts.join('|').toStdString();
    }
    QCoreApplication::removeTranslator(translator);
    delete translator;
    QMessageBox box(QMessageBox::Critical, QStringLiteral("t"), QStringLiteral("m"), QMessageBox::Ok);
    EXPECT_EQ(box.button(QMessageBox::Ok)->text(), QStringLiteral("OK")) << "the other tests see Qt's own texts";
}

}  // namespace
}  // namespace jorvip
