/*
 * Renders the gradient background and the row of buttons as real widgets and checks the pixels,
 * geometry, hints and signals that result. The gradient tests grab the widget without showing it,
 * so the size has to be set before the grab. Tests that need laid-out buttons or keyboard focus
 * show the window and wait for it first. Toolbar and Hints run in parallel, so one index picks a
 * picture and its text together. Each test builds its own widgets and passes no state to the next.
 */
#include "platform/ui/buttonpanel.h"
#include "platform/ui/gradientpanel.h"

#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <set>

using namespace Qt::StringLiterals;

namespace {

// The platform's own pictures; the program's toolbar has its own.
const QStringList Toolbar = {u"nav_primo"_s,  u"nav_precedente"_s, u"nav_successivo"_s,
                             u"nav_ultimo"_s, u"nav_inserisci"_s,  u"ok"_s};
const QStringList Hints = {u"Gestione scheda"_s,        u"Lista quirella"_s, u"Stampa elenchi"_s,
                           u"Produce documento Word"_s, u"Configurazione"_s, u"Manuale"_s};

QIcon icon(const QString &name)
{
    return QIcon(u":/icons/%1.svg"_s.arg(name));
}

// A wide picture (176 x 41) like the program's logo.
QIcon widePicture()
{
    return QIcon(QStringLiteral(QUIRELLA_SOURCE_DIR "/tests/platform/ui/wide.svg"));
}

} // namespace

class TestPanels : public QObject
{
    Q_OBJECT

private slots:
    void gradientRunsFromWorkspaceGreyToSilver_data();
    void gradientRunsFromWorkspaceGreyToSilver();
    void gradientHasAtMostItsSteps();

    void toolbarButtonsInOrder();
    void logoButton();
    void clickReportsIndexAndKeepsFocus();
    void panelIsTransparentOverGradient();
};

void TestPanels::gradientRunsFromWorkspaceGreyToSilver_data()
{
    // The heights cover the default 41, one with more rows than the gradient has steps, and the
    // smallest in which first and last row can both show an end colour.
    QTest::addColumn<int>("height");
    QTest::newRow("header, 41") << 41;
    QTest::newRow("taller than the steps") << 300;
    QTest::newRow("two rows") << 2;
}

void TestPanels::gradientRunsFromWorkspaceGreyToSilver()
{
    QFETCH(int, height);
    ui::GradientPanel panel;
    // Read before setFixedHeight replaces it, so this is the height the constructor gives.
    QCOMPARE(panel.height(), 41);
    panel.setFixedHeight(height);
    panel.resize(200, height);
    const QImage image = panel.grab().toImage();
    QCOMPARE(image.size(), QSize(200, height));
    // Left edge, middle and right edge must agree: the colour changes down the panel, not across
    // it.
    for (int x : {0, 100, 199}) {
        QCOMPARE(image.pixelColor(x, 0), QColor(171, 171, 171));
        QCOMPARE(image.pixelColor(x, height - 1), QColor(192, 192, 192));
    }
    // Top to bottom, never darker on the way down.
    for (int y = 1; y < height; ++y)
        QVERIFY(image.pixelColor(50, y).red() >= image.pixelColor(50, y - 1).red());
}

void TestPanels::gradientHasAtMostItsSteps()
{
    ui::GradientPanel panel;
    // The default greys, 171 to 192, give only 22 levels, too few to reach the limit. Black to
    // white gives 256, so 120 separate steps stay distinct.
    panel.setColors(Qt::black, Qt::white);
    panel.setFixedHeight(600);
    panel.resize(10, 600);
    const QImage image = panel.grab().toImage();
    std::set<QRgb> colours;
    // The set drops repeated rows: 600 rows over 120 colours is five rows for each if spread
    // evenly. One column is enough.
    for (int y = 0; y < 600; ++y)
        colours.insert(image.pixel(5, y));
    QCOMPARE(colours.size(), size_t(120));
}

void TestPanels::toolbarButtonsInOrder()
{
    ui::ButtonPanel panel;
    for (int i = 0; i < Toolbar.size(); ++i)
        QCOMPARE(panel.addButton(icon(Toolbar[i]), Hints[i]), i);
    panel.resize(400, 40);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));

    QCOMPARE(panel.count(), 6);
    // An index past the end or below zero gives null; with six buttons the last valid index is 5.
    QCOMPARE(panel.button(6), nullptr);
    QCOMPARE(panel.button(-1), nullptr);
    for (int i = 0; i < 6; ++i) {
        QToolButton *button = panel.button(i);
        QCOMPARE(panel.hint(i), Hints[i]);
        QCOMPARE(button->toolTip(), Hints[i]);
        QCOMPARE(button->objectName(), u"Buttons%1"_s.arg(i));
        QCOMPARE(button->geometry(), QRect(40 * i, 0, 40, 40)); // from the left edge
        QCOMPARE(button->iconSize(), QSize(24, 24));
        QVERIFY(button->autoRaise());
    }
}

void TestPanels::logoButton()
{
    ui::ButtonPanel panel;
    panel.resize(182, 42);
    QCOMPARE(panel.addButton(widePicture(), u"https://www.example.org"_s, QSize(180, 40),
                             QSize(176, 41)),
             0);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QCOMPARE(panel.button(0)->size(), QSize(180, 40));
    QCOMPARE(panel.hint(0), u"https://www.example.org"_s);
    // The picture is drawn: the button is not just its (transparent) background.
    const QImage image = panel.button(0)->grab().toImage();
    // A comparison adds 0 or 1, so this counts the pixels that differ from the top left corner,
    // taken as background.
    int drawn = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            drawn += image.pixelColor(x, y) != image.pixelColor(0, 0);
    QVERIFY(drawn > 500);
}

void TestPanels::clickReportsIndexAndKeepsFocus()
{
    QWidget window;
    auto *edit = new QLineEdit(&window);
    auto *panel = new ui::ButtonPanel(&window);
    panel->move(0, 30);
    for (int i = 0; i < 3; ++i)
        panel->addButton(icon(Toolbar[i]), Hints[i]);
    panel->resize(200, 40);
    window.resize(300, 100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Without an active window there is no focus widget, and the last check could not tell whether
    // the clicks took the focus.
    window.activateWindow();
    edit->setFocus();
    QVERIFY(QTest::qWaitForWindowActive(&window));

    QSignalSpy clicked(panel, &ui::ButtonPanel::buttonClicked);
    QTest::mouseClick(panel->button(2), Qt::LeftButton);
    QTest::mouseClick(panel->button(0), Qt::LeftButton);
    QCOMPARE(clicked.size(), 2);
    QCOMPARE(clicked.at(0).at(0).toInt(), 2);
    QCOMPARE(clicked.at(1).at(0).toInt(), 0);
    // A pending edit keeps the focus while the toolbar switches pages.
    QCOMPARE(QApplication::focusWidget(), edit);
}

void TestPanels::panelIsTransparentOverGradient()
{
    ui::GradientPanel header;
    header.resize(300, 41);
    // A child of the header, so grabbing the header paints the gradient first and the panel over
    // it.
    auto *panel = new ui::ButtonPanel(&header);
    panel->addButton(icon(Toolbar[0]), Hints[0]);
    panel->setGeometry(0, 0, 300, 40);
    const QImage image = header.grab().toImage();
    // Beside the button and in its corner the gradient shows through.
    QCOMPARE(image.pixelColor(200, 0), QColor(171, 171, 171));
    // This point lies inside the 40 x 40 button, so the button's own background must be
    // transparent too.
    QCOMPARE(image.pixelColor(1, 0), QColor(171, 171, 171));
    // Row 40 is the header's last and lies just below the panel, which covers rows 0 to 39.
    QCOMPARE(image.pixelColor(200, 40), QColor(192, 192, 192));
}

QTEST_MAIN(TestPanels)
#include "tst_panels.moc"
