// Shows the main window with a listing and saves a picture of it:
//   jorvip-screenshot OUTPUT.png [MODE QUERY]
// MODE is 1, 2 or 3 for the three query modes. The picture shows the window's
// client area as the user sees it.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPixmap>
#include <QRadioButton>
#include <QTest>
#include <cstdio>
#include <cstdlib>

#include "app/application.h"
#include "app/memo_edit.h"
#include "app/program_icon.h"
#include "app/unit1.h"

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: jorvip-screenshot OUTPUT.png [MODE QUERY]\n");
        return 2;
    }
    jorvip::Application app(argc, argv);
    app.setWindowIcon(jorvip::ProgramIcon());
    jorvip::TForm1 form;
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) std::fprintf(stderr, "jorvip-screenshot: window not exposed\n");
    const int mode = argc == 4 ? std::atoi(argv[2]) : 3;
    const QString query = argc == 4 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral("1.0.0.0-1.4.255.255");
    QRadioButton* modes[] = {form.RadioButton1, form.RadioButton2, form.RadioButton3};
    QTest::mouseClick(modes[std::clamp(mode, 1, 3) - 1], Qt::LeftButton);
    QTest::keyClicks(form.Edit2, query);
    QTest::keyClick(form.Edit2, Qt::Key_Return);
    // Show the listing from its first line, with the caret in the field.
    form.Memo1->SetCaret({0, 0});
    QTest::qWait(200);
    const QPixmap picture = form.grab();
    if (!picture.save(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "jorvip-screenshot: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
