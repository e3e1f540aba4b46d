#include "app/frm_main.h"
#include "app/pass1.h"
#include "app/pass2.h"
#include "platform/db/dateformat.h"
#include "platform/ui/application.h"
#include "platform/ui/errorreport.h"
#include "platform/ui/resources.h"

#include <QTimer>

#include <clocale>

using namespace Qt::StringLiterals;

int main(int argc, char **argv)
{
    ui::Application application(argc, argv);
    std::setlocale(LC_TIME, "");
    ui::initResources();
    application.setApplicationName(u"Quirella"_s);
    application.setApplicationDisplayName(u"Quirella"_s);
    application.setWindowIcon(QIcon(u":/icons/quirella.svg"_s));
    db::DateFormat::initFromSystem();

    app::Tfrm_main frm_main;
    application.setErrorReport(&frm_main.errorReport());
    // Created after the main window, hidden until used.
    app::Tfrm_pass frm_pass(&frm_main);
    app::Tfrm_pass2 frm_pass2(&frm_main);
    frm_main.setPasswordDialog(&frm_pass2);

    if (frm_main.endRequested())
        QTimer::singleShot(0, &application, &QCoreApplication::quit);
    else
        frm_main.show();
    return application.exec();
}
