// Writes the program's icon as PNG files for the desktop: DIR/SIZExSIZE/apps/jorvip.png.
#include <QDir>
#include <QGuiApplication>
#include <cstdio>

#include "app/program_icon.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: jorvip-make-icon DIR\n");
        return 2;
    }
    // This must precede the QGuiApplication constructor, which chooses the platform; offscreen
    // lets the icons be drawn without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString root = QString::fromLocal8Bit(argv[1]);
    for (int size : {16, 32, 48, 64, 128, 256}) {
        // The second arg fills both %2 markers: size 16 gives 16x16/apps under the root.
        const QString dir = QStringLiteral("%1/%2x%2/apps").arg(root).arg(size);
        if (!QDir().mkpath(dir) || !jorvip::DrawProgramIcon(size).save(dir + QStringLiteral("/jorvip.png"))) {
            std::fprintf(stderr, "jorvip-make-icon: cannot write %s\n", qPrintable(dir));
            return 1;
        }
    }
    return 0;
}
