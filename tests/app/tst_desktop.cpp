#include "app/frm_main.h"
#include "app/pass1.h"
#include "app/programsetup.h"
#include "archive/archive.h"
#include "cards/listpage.h"
#include "platform/db/table.h"
#include "platform/dbwidgets/dbgrid.h"
#include "platform/dbwidgets/titleheader.h"
#include "platform/layout/layoutini.h"
#include "platform/ui/buttonpanel.h"
#include "platform/ui/messagebox.h"
#include "printing/frm_stampa.h"
#include "tests/support/testarchive.h"

#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <QTranslator>

using namespace Qt::StringLiterals;

// These run on a real X server with a window manager: what the server sends for a mouse
// drag, and window states that only the window manager carries out.
namespace {

QString run(const QString &program, const QStringList &arguments)
{
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForFinished(10000))
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QString xprop(const QWidget *w, const char *property)
{
    return run(u"xprop"_s, {u"-id"_s, QString::number(w->winId()), u"-notype"_s,
                            QString::fromLatin1(property)});
}

// The caption as the window manager reads it.
QString caption(const QWidget *w)
{
    const QString line = xprop(w, "_NET_WM_NAME");
    const qsizetype quote = line.indexOf(u'"');
    return quote < 0 ? QString() : line.sliced(quote + 1).chopped(1);
}

// Where the X server has the window: the client area in root coordinates, as Qt's geometry
// gives it once the window manager's configure has reached the program.
QRect serverGeometry(const QWidget *w)
{
    const QString info = run(u"xwininfo"_s, {u"-id"_s, QString::number(w->winId())});
    const auto field = [&](QLatin1StringView name) {
        const qsizetype at = info.indexOf(name);
        if (at < 0)
            return -1;
        return info.sliced(at + name.size()).section(u'\n', 0, 0).trimmed().toInt();
    };
    return QRect(field("Absolute upper-left X:"_L1), field("Absolute upper-left Y:"_L1),
                 field("Width:"_L1), field("Height:"_L1));
}

bool iconic(const QWidget *w)
{
    return xprop(w, "WM_STATE").contains(u"window state: Iconic"_s);
}

bool maximizedByTheManager(const QWidget *w)
{
    const QString state = xprop(w, "_NET_WM_STATE");
    return state.contains(u"_NET_WM_STATE_MAXIMIZED_VERT"_s)
           && state.contains(u"_NET_WM_STATE_MAXIMIZED_HORZ"_s);
}

void xdotool(const QStringList &arguments)
{
    QProcess p;
    p.start(u"xdotool"_s, arguments);
    // The program goes on serving its window while the tool talks to the server.
    QTRY_VERIFY_WITH_TIMEOUT(p.state() == QProcess::NotRunning, 10000);
    QCOMPARE(p.exitCode(), 0);
}

struct Window
{
    TestFolder folder;
    std::unique_ptr<app::Tfrm_main> w;

    explicit Window(const QByteArray &settings = {}) : folder(5)
    {
        if (!settings.isEmpty())
            folder.write(u"quirella.ini"_s, settings);
        const QString previous = QDir::currentPath();
        QDir::setCurrent(folder.path());
        app::Tfrm_main::Options options;
        options.quietErrors = true;
        w = std::make_unique<app::Tfrm_main>(options);
        QDir::setCurrent(previous);
    }
    QByteArray settings() const { return folder.read(u"quirella.ini"_s); }
};

// What the window manager does reaches the program late on a loaded machine (a sanitizer
// build on two cores): the waits end as soon as it has.
constexpr int kManager = 30000;

} // namespace

class TestDesktop : public QObject
{
    Q_OBJECT

    QTranslator m_toolkit;

    static bool geometryIs(const QWidget *w, const QRect &rect) { return w->geometry() == rect; }

private slots:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::platformName(), u"xcb"_s);
        app::setUpProgram(*qApp, m_toolkit);
    }

    // The captions reach the window manager as the program sets them.
    void captions()
    {
        Window win;
        win.w->show();
        QVERIFY(QTest::qWaitForWindowExposed(win.w.get(), kManager));
        QCOMPARE(caption(win.w.get()), u"Quirella 01.01"_s);

        Tfrm_stampa selection(win.w->archive(), win.w.get());
        selection.show();
        QVERIFY(QTest::qWaitForWindowExposed(&selection, kManager));
        QCOMPARE(caption(&selection), u"Selezione"_s);
        selection.hide();

        app::Tfrm_pass login(win.w.get());
        login.show();
        QVERIFY(QTest::qWaitForWindowExposed(&login, kManager));
        QCOMPARE(caption(&login), u"Password"_s);
        login.hide();

        // The message box carries the program's title.
        QString boxCaption;
        QTimer::singleShot(0, this, [&] {
            QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeModalWidget(), kManager);
            QWidget *box = QApplication::activeModalWidget();
            QVERIFY(QTest::qWaitForWindowExposed(box, kManager));
            boxCaption = caption(box);
            box->close();
        });
        win.w->mymsg().setAutoReply({});
        win.w->mymsg().showWarning(u"   Prova.   "_s);
        QCOMPARE(boxCaption, u"Quirella"_s);
    }

    // A right-button drag of a title, as the server delivers it (press, context-menu
    // request, motion, release), moves the column; its new place is kept for the next run.
    void rightDragMovesAColumn()
    {
        Window win;
        win.w->show();
        QVERIFY(QTest::qWaitForWindowExposed(win.w.get(), kManager));
        win.w->LMDButtonPanel2Buttons1Click();
        dbw::DBGrid *grid = win.w->listPage()->grid_anagrafica();
        QHeaderView *titles = grid->horizontalHeader();
        QVERIFY(QTest::qWaitForWindowActive(win.w.get(), kManager));
        // The places below are mapped through where the program believes its window is: the
        // window manager's last move must have reached it.
        QTRY_VERIFY_WITH_TIMEOUT(win.w->geometry() == serverGeometry(win.w.get()), kManager);
        const auto global = [&](int column, int dx) {
            const int logical = titles->logicalIndex(column);
            const QPoint p(titles->sectionViewportPosition(logical)
                               + titles->sectionSize(logical) / 2 + dx,
                           titles->height() / 2);
            return titles->viewport()->mapToGlobal(p);
        };
        const QPoint from = global(0, 0);
        const QPoint to = global(2, 20);
        const auto at = [](const QPoint &p) {
            return QStringList{QString::number(p.x()), QString::number(p.y())};
        };
        xdotool(QStringList{u"mousemove"_s, u"--sync"_s} + at(from)
                + QStringList{u"mousedown"_s, u"3"_s});
        xdotool(QStringList{u"mousemove"_s, u"--sync"_s} + at(from + QPoint(30, 0)));
        xdotool(QStringList{u"mousemove"_s, u"--sync"_s} + at(to));
        xdotool({u"mouseup"_s, u"3"_s});
        QTRY_COMPARE_WITH_TIMEOUT(grid->fieldAt(2), int(archive::card::Cognome_Nome), kManager);
        QCOMPARE(grid->fieldAt(0), int(archive::card::Indirizzo));
        // No sort by the dragged title.
        QCOMPARE(win.w->archive().cards().sortedBy(), QStringList{u"[Cognome_Nome] ASC"_s});

        win.w->close();
        layout::LayoutIni ini;
        ini.loadText(win.settings());
        QCOMPARE(ini.value(u"Tfrm_maingrid_anagrafica", u"grid_anagrafica.Cognome_Nome"),
                 u"2,100"_s);
        QCOMPARE(ini.value(u"Tfrm_maingrid_anagrafica", u"grid_anagrafica.Indirizzo"), u"0,100"_s);
    }

    // How the window comes back, as the window manager shows it, and where it goes when
    // the user restores it from the taskbar.
    void windowStates_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<bool>("minimized");
        QTest::addColumn<bool>("maximized");
        const QByteArray pos = "NormPos=300,200,1100,900\n";
        QTest::newRow("normal") << "[Tfrm_main]\nShowCmd=1\n" + pos << false << false;
        QTest::newRow("maximized") << "[Tfrm_main]\nShowCmd=3\n" + pos << false << true;
        QTest::newRow("minimized") << "[Tfrm_main]\nFlags=0\nShowCmd=2\n" + pos << true << false;
        QTest::newRow("minimized, back to maximized")
            << "[Tfrm_main]\nFlags=2\nShowCmd=2\n" + pos << true << true;
        QTest::newRow("minimized, no position")
            << QByteArray("[Tfrm_main]\nShowCmd=2\n") << true << false;
    }
    void windowStates()
    {
        QFETCH(QByteArray, settings);
        QFETCH(bool, minimized);
        QFETCH(bool, maximized);
        Window win(settings);
        app::Tfrm_main *w = win.w.get();
        const QRect normal =
            settings.contains("NormPos") ? QRect(300, 200, 800, 700) : QRect(266, 189, 627, 610);
        w->show();
        if (minimized) {
            QTRY_VERIFY_WITH_TIMEOUT(iconic(w), kManager);
            // It stays so: nothing maps it behind the user's back.
            QTest::qWait(500);
            QVERIFY(iconic(w));
            QVERIFY(w->isMinimized());
            xdotool({u"windowactivate"_s, u"--sync"_s, QString::number(w->winId())});
            QTRY_VERIFY_WITH_TIMEOUT(!iconic(w), kManager);
        } else {
            QVERIFY(QTest::qWaitForWindowExposed(w, kManager));
            QVERIFY(!iconic(w));
        }
        if (maximized) {
            QTRY_VERIFY_WITH_TIMEOUT(maximizedByTheManager(w), kManager);
            QTRY_VERIFY_WITH_TIMEOUT(w->isMaximized(), kManager);
            QCOMPARE(w->normalGeometry(), normal);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(geometryIs(w, normal), kManager);
            QVERIFY(!maximizedByTheManager(w));
        }
    }

    // Moved, resized, maximized and minimized by the user through the window manager, then
    // closed: the next run starts minimized, comes back maximized, and the normal size is
    // the one the user gave.
    void stateSurvivesARun()
    {
        QByteArray saved;
        QRect moved;
        {
            Window win;
            app::Tfrm_main *w = win.w.get();
            w->show();
            QVERIFY(QTest::qWaitForWindowExposed(w, kManager));
            const QString id = QString::number(w->winId());
            xdotool({u"windowsize"_s, u"--sync"_s, id, u"900"_s, u"650"_s});
            xdotool({u"windowmove"_s, u"--sync"_s, id, u"400"_s, u"300"_s});
            // Both configures have reached the program: its geometry is the server's.
            QTRY_VERIFY_WITH_TIMEOUT(w->geometry().size() == QSize(900, 650)
                                         && w->geometry() == serverGeometry(w),
                                     kManager);
            moved = w->geometry();
            QVERIFY(moved.topLeft() != QPoint(266, 189));
            // A double click on the title bar maximizes (the window manager's own binding).
            const QPoint bar = w->mapToGlobal(QPoint(w->width() / 2, 0)) - QPoint(0, 8);
            xdotool({u"mousemove"_s, u"--sync"_s, QString::number(bar.x()),
                     QString::number(bar.y()), u"click"_s, u"--repeat"_s, u"2"_s, u"--delay"_s,
                     u"80"_s, u"1"_s});
            QTRY_VERIFY_WITH_TIMEOUT(maximizedByTheManager(w), kManager);
            QTRY_VERIFY_WITH_TIMEOUT(w->isMaximized(), kManager);
            xdotool({u"windowminimize"_s, u"--sync"_s, id});
            QTRY_VERIFY_WITH_TIMEOUT(iconic(w), kManager);
            QTRY_VERIFY_WITH_TIMEOUT(w->isMinimized(), kManager);
            w->close();
            saved = win.settings();
        }
        layout::LayoutIni ini;
        ini.loadText(saved);
        QCOMPARE(ini.value(u"Tfrm_main", u"ShowCmd"), u"2"_s);
        QCOMPARE(ini.value(u"Tfrm_main", u"Flags").toInt() & 2, 2);
        QCOMPARE(ini.value(u"Tfrm_main", u"NormPos"), u"%1,%2,%3,%4"_s.arg(moved.left())
                                                          .arg(moved.top())
                                                          .arg(moved.right() + 1)
                                                          .arg(moved.bottom() + 1));

        Window next(saved);
        app::Tfrm_main *w = next.w.get();
        w->show();
        QTRY_VERIFY_WITH_TIMEOUT(iconic(w), kManager);
        xdotool({u"windowactivate"_s, u"--sync"_s, QString::number(w->winId())});
        QTRY_VERIFY_WITH_TIMEOUT(!iconic(w) && maximizedByTheManager(w), kManager);
        QTRY_VERIFY_WITH_TIMEOUT(w->isMaximized(), kManager);
        QCOMPARE(w->normalGeometry(), moved);
    }
};

QTEST_MAIN(TestDesktop)
#include "tst_desktop.moc"
