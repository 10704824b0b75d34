// The entry point of the JorvIP window.
#include <cstdio>
#include <cstdlib>

#include "app/application.h"
#include "app/program_icon.h"
#include "app/unit1.h"

namespace {

// Without a display Qt would abort; say what to do instead.
bool HaveDisplay() {
    return std::getenv("QT_QPA_PLATFORM") || std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
}

}  // namespace

int main(int argc, char** argv) {
    if (!HaveDisplay()) {
        std::fprintf(stderr,
                     "jorvip: no display. Run the window under a virtual display:\n"
                     "  xvfb-run -a %s\n",
                     argv[0]);
        return 0;
    }
    jorvip::Application app(argc, argv);
    app.setApplicationName(QStringLiteral("jorvip"));
    app.setDesktopFileName(QStringLiteral("jorvip"));
    app.setWindowIcon(jorvip::ProgramIcon());
    try {
        jorvip::TForm1 Form1;
        Form1.show();
        app.exec();
    } catch (...) {
        jorvip::ReportCurrentException();
    }
    return 0;
}
