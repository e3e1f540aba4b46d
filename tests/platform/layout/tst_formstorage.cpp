/*
 * Checks that a window's placement and its grid's column order and widths survive in an ini file,
 * and what comes of malformed files and unwritable paths. A typical test writes an ini text into
 * its own temporary folder, builds a Tfrm_main on that path, calls restore() on its store and
 * compares geometry, state and columns. Tests of saving change the window, call save() and read
 * the file back as text or through LayoutIni. A restore has to come first, since a save before it
 * writes nothing. Rectangles are stored as edges: 10,20,310,220 means 300 by 200 at 10,20.
 */
#include "platform/core/error.h"
#include "platform/layout/formstorage.h"
#include "platform/layout/layoutini.h"
#include "platform/layout/layoutplacement.h"

#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QMainWindow>
#include <QRandomGenerator>
#include <QScreen>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <unistd.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// The position in this list is the logical column of the model, and fieldOrder(), moveField() and
// resizeField() rely on that; the names also end the column keys in the file, as in
// grid_anagrafica.Citta.
const QStringList Fields = {u"Cognome_Nome"_s, u"Indirizzo"_s, u"Citta"_s, u"Telefono"_s};
// Position and size, so the edges are 266,189,893,799; tests that expect a stored rectangle to be
// ignored compare with this.
const QRect Designed(266, 189, 627, 610);
// Masks the window state down to the part a layout deals with, so that Qt::WindowActive, which
// comes and goes with the focus, cannot upset a comparison.
constexpr Qt::WindowStates SizeStates =
    Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen;

} // namespace

// The main window as the program builds it: designed geometry, the card grid with named
// columns 100 pixels wide, and the store linked to both.
class Tfrm_main final : public QMainWindow
{
    Q_OBJECT

public:
    // The store is linked last, once the grid has its model, columns and object name. The file
    // sections the tests use are called after this class and the grid's object name, Tfrm_main and
    // Tfrm_maingrid_anagrafica, so a change of either name has to reach the ini texts as well.
    explicit Tfrm_main(const QString &iniFile)
    {
        setGeometry(Designed);
        grid = new QTableView(this);
        grid->setObjectName(u"grid_anagrafica"_s);
        model = new QStandardItemModel(3, int(Fields.size()), grid);
        model->setHorizontalHeaderLabels(Fields);
        grid->setModel(model);
        grid->horizontalHeader()->setSectionsMovable(true);
        // A stretched last column would take its width from the window, and the expected 100 for
        // Telefono would not hold.
        grid->horizontalHeader()->setStretchLastSection(false);
        for (int c = 0; c < model->columnCount(); ++c)
            grid->horizontalHeader()->resizeSection(c, 100);
        setCentralWidget(grid);
        store = new layout::FormStorage(this);
        store->setIniFileName(iniFile);
        store->setWindow(this);
        // Gives the store a field name for a logical column, so the keys stay bound to the field
        // when the user drags the column elsewhere.
        store->addGrid(grid, [this](int column) {
            return model->headerData(column, Qt::Horizontal).toString();
        });
    }

    // Walks the visual positions from left to right and maps each to its logical column: with
    // Telefono dragged to the front, position 0 gives column 3, and so Telefono.
    QStringList fieldOrder() const
    {
        QStringList order;
        const QHeaderView *header = grid->horizontalHeader();
        for (int v = 0; v < header->count(); ++v)
            order.append(Fields.at(header->logicalIndex(v)));
        return order;
    }
    QList<int> widthsInOrder() const
    {
        QList<int> widths;
        const QHeaderView *header = grid->horizontalHeader();
        for (int v = 0; v < header->count(); ++v)
            widths.append(header->sectionSize(header->logicalIndex(v)));
        return widths;
    }
    // Asks the store and not geometry(), which reports the enlarged rectangle while the window is
    // maximized. A QRect made from two points includes the second one, hence the minus 1: edges 10
    // and 310 give pixels 10 to 309, a width of 300.
    QRect normalRect() const
    {
        const layout::WindowPlacement p = store->currentPlacement();
        return QRect(QPoint(p.left, p.top), QPoint(p.right - 1, p.bottom - 1));
    }
    // The field has to be one of Fields, as indexOf() gives -1 for others. The header moves
    // sections by visual position, so the logical column is converted first and an earlier move
    // does no damage.
    void moveField(const QString &field, int position)
    {
        QHeaderView *header = grid->horizontalHeader();
        header->moveSection(header->visualIndex(int(Fields.indexOf(field))), position);
    }
    void resizeField(const QString &field, int width)
    {
        grid->horizontalHeader()->resizeSection(int(Fields.indexOf(field)), width);
    }

    // The window is the grid's parent and the grid is the model's, so Qt deletes both along with
    // the window and no destructor is needed for them.
    QTableView *grid = nullptr;
    QStandardItemModel *model = nullptr;
    layout::FormStorage *store = nullptr;
};

// Qt Test runs a test once for each row of the function with the same name plus _data, and calls
// init() before each run, so rows share no folder and no file.
class tst_FormStorage : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void numberLists_data();
    void numberLists();

    void noFileLeavesDesign();
    void exactText_data();
    void exactText();
    void keyForms_data();
    void keyForms();
    void otherResolutionStillAppliesStateAndGrid();
    void showCmd_data();
    void showCmd();
    void formVersion_data();
    void formVersion();
    void columns_data();
    void columns();
    void unknownColumnKeyDroppedAtSave();
    void savedState_data();
    void savedState();
    void roundTrip();
    void secondRestoreAtFirstShow();
    void stateReachesTheShownWindow_data();
    void stateReachesTheShownWindow();
    void visibleKey_data();
    void visibleKey();
    void nothingSavedBeforeRestore();
    void hostileFiles_data();
    void hostileFiles();
    void unwritable_data();
    void unwritable();

private:
    QString iniPath() const { return m_dir->filePath(u"quirella.ini"_s); }
    void writeIni(const QByteArray &text) const;
    QByteArray readIni() const;
    // A window section body with "WxH" standing for the primary screen's size.
    QByteArray windowSection(QByteArray body) const;
    static QByteArray screenSuffix();
    // Read from the running screen, because a fixed number in PixelsPerInch would count as another
    // resolution elsewhere and the stored rectangle would be dropped.
    static int ppi() { return layout::FormStorage::currentScreens().pixelsPerInch; }

    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_FormStorage::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void tst_FormStorage::writeIni(const QByteArray &text) const
{
    QFile file(iniPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(text), text.size());
}

QByteArray tst_FormStorage::readIni() const
{
    QFile file(iniPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QByteArray tst_FormStorage::screenSuffix()
{
    return layout::screenSizeSuffix(layout::FormStorage::currentScreens().size).toUtf8();
}

// Fills in the two placeholders and puts the header in front. A body may go on with a section of
// its own, as the tests for the grid do, and the placeholders are replaced there too.
QByteArray tst_FormStorage::windowSection(QByteArray body) const
{
    body.replace("WxH", screenSuffix());
    body.replace("$PPI", QByteArray::number(ppi()));
    return "[Tfrm_main]\n" + body;
}

void tst_FormStorage::numberLists_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<std::optional<int>>>("numbers");
    using N = QList<std::optional<int>>;
    // The list has four slots whatever the text holds. A run of commas and blanks is one
    // separator, also at the start, so a doubled comma leaves no gap.
    QTest::newRow("commas") << u"1,2,3,4"_s << N{1, 2, 3, 4};
    QTest::newRow("blanks and runs") << u" 1 ,, 2   3,,,4 "_s << N{1, 2, 3, 4};
    QTest::newRow("leading separators") << u",,-1, +2"_s << N{-1, 2, {}, {}};
    // A malformed token does keep its slot, so the numbers behind it do not shift: a broken top
    // edge must not turn the right edge into the top.
    QTest::newRow("malformed token keeps its slot") << u"1,x,3,4"_s << N{1, {}, 3, 4};
    QTest::newRow("beyond int") << u"2147483648,-2147483649,2147483647"_s
                                << N{{}, {}, 2147483647, {}};
    // Plain decimal numbers count and the rest is rejected whole, so 12.5 does not become 12, nor
    // 0x10 become 0.
    QTest::newRow("not decimal") << u"0x10,1e3,12.5,٣"_s << N{{}, {}, {}, {}};
    QTest::newRow("extra numbers ignored") << u"1,2,3,4,5"_s << N{1, 2, 3, 4};
    QTest::newRow("empty") << QString() << N{{}, {}, {}, {}};
}

void tst_FormStorage::numberLists()
{
    QFETCH(QString, text);
    QFETCH(QList<std::optional<int>>, numbers);
    QCOMPARE(layout::parseNumberList(text, 4), numbers);
}

// A missing file is the normal first start: the restore still counts as done, which lets a later
// save write, and it creates no file itself.
void tst_FormStorage::noFileLeavesDesign()
{
    Tfrm_main w(iniPath());
    w.store->restore();
    QVERIFY(w.store->isRestored());
    QCOMPARE(w.geometry(), Designed);
    QCOMPARE(w.windowState() & SizeStates, Qt::WindowNoState);
    QCOMPARE(w.fieldOrder(), Fields);
    QCOMPARE(w.widthsInOrder(), QList<int>({100, 100, 100, 100}));
    QVERIFY(!QFile::exists(iniPath()));
}

void tst_FormStorage::exactText_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");

    // The numbers follow from the steps in exactText(): 10,20 with 400 by 300 gives the edges
    // 10,20,410,320, and Citta moved to the front pushes Cognome_Nome to 1 and Indirizzo to 2.
    // Column keys hold position and width. Two blank lines part the sections.
    QTest::newRow("first run creates both sections")
        << QByteArray()
        << QByteArray("[Tfrm_main]\n"
                      "FormVersion=0\n"
                      "Flags=0\n"
                      "ShowCmd=1\n"
                      "PixelsPerInch=$PPI\n"
                      "MinMaxPosWxH=0,0,0,0\n"
                      "MinMaxPos=0,0,0,0\n"
                      "NormPosWxH=10,20,410,320\n"
                      "NormPos=10,20,410,320\n"
                      "Visible=0\n"
                      "\n\n"
                      "[Tfrm_maingrid_anagrafica]\n"
                      "grid_anagrafica.Citta=0,100\n"
                      "grid_anagrafica.Cognome_Nome=1,100\n"
                      "grid_anagrafica.Indirizzo=2,150\n"
                      "grid_anagrafica.Telefono=3,100\n");

    // Existing keys keep their place, new ones go to the end of their section, other
    // sections stay, and the grid section holds exactly the grid's columns.
    QTest::newRow("existing file") << QByteArray("[Tfrm_main]\n"
                                                 "NormPos=1,2,3,4\n"
                                                 "Extra=x\n"
                                                 "FormVersion=0\n"
                                                 "\n"
                                                 "[Altro]\n"
                                                 "chiave=valore\n"
                                                 "\n"
                                                 "[Tfrm_maingrid_anagrafica]\n"
                                                 "grid_anagrafica.Vecchio=0,50\n"
                                                 "grid_anagrafica.Telefono=0,70\n")
                                   << QByteArray("[Tfrm_main]\n"
                                                 "NormPos=10,20,410,320\n"
                                                 "Extra=x\n"
                                                 "FormVersion=0\n"
                                                 "Flags=0\n"
                                                 "ShowCmd=1\n"
                                                 "PixelsPerInch=$PPI\n"
                                                 "MinMaxPosWxH=0,0,0,0\n"
                                                 "MinMaxPos=0,0,0,0\n"
                                                 "NormPosWxH=10,20,410,320\n"
                                                 "Visible=0\n"
                                                 "\n\n"
                                                 "[Altro]\n"
                                                 "chiave=valore\n"
                                                 "\n\n"
                                                 "[Tfrm_maingrid_anagrafica]\n"
                                                 "grid_anagrafica.Citta=0,100\n"
                                                 "grid_anagrafica.Cognome_Nome=1,100\n"
                                                 "grid_anagrafica.Indirizzo=2,150\n"
                                                 "grid_anagrafica.Telefono=3,70\n");
}

void tst_FormStorage::exactText()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    // An empty text stands for no file at all, the first run, and not for a file of length zero.
    if (!before.isEmpty())
        writeIni(before);

    Tfrm_main w(iniPath());
    // In the existing file Telefono asks for position 0 with width 70. Cognome_Nome has no key,
    // keeps 0 as its target and wins, so Telefono stays last and just the width is taken, which
    // the expected Telefono=3,70 shows. The steps below replace the stored rectangle.
    w.store->restore();
    w.setGeometry(10, 20, 400, 300);
    w.moveField(u"Citta"_s, 0);
    w.resizeField(u"Indirizzo"_s, 150);
    w.store->save();

    after.replace("WxH", screenSuffix());
    after.replace("$PPI", QByteArray::number(ppi()));
    QCOMPARE(readIni(), after);
    // Written through a temporary file that is renamed over, not left beside it.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{u"quirella.ini"_s});
}

void tst_FormStorage::keyForms_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QRect>("geometry");

    const QRect sized(10, 20, 300, 200);
    const QRect plain(50, 60, 400, 400);
    QTest::newRow("screen-size key first")
        << QByteArray("NormPosWxH=10,20,310,220\nNormPos=50,60,450,460\n") << sized;
    QTest::newRow("plain key without screen-size key")
        << QByteArray("NormPos=50,60,450,460\n") << plain;
    QTest::newRow("plain key when screen-size key is empty")
        << QByteArray("NormPosWxH=\nNormPos=50,60,450,460\n") << plain;
    QTest::newRow("another screen size is not read")
        << QByteArray("NormPos(1x1)=10,20,310,220\nNormPos=50,60,450,460\n") << plain;
    QTest::newRow("keys match without regard to case")
        << QByteArray("normpos=50,60,450,460\n") << plain;
    QTest::newRow("separators") << QByteArray("NormPos=,10,,20 310  ,220\n") << sized;
    // Left 10 and right 310 are good. The broken top falls back to 189 and the missing bottom to
    // 799, both from the designed window, which gives a height of 610.
    QTest::newRow("malformed numbers take the current edges")
        << QByteArray("NormPos=10,x,310\n") << QRect(10, 189, 300, 610);
    QTest::newRow("MinMaxPos alone keeps the designed rectangle")
        << QByteArray("MinMaxPosWxH=1,2,3,4\n") << Designed;
    // Edges 300 and 300 leave no width, so the whole stored rectangle is refused, not just the bad
    // edge.
    QTest::newRow("left not before right") << QByteArray("NormPos=300,20,300,220\n") << Designed;
    QTest::newRow("same resolution")
        << QByteArray("PixelsPerInch=$PPI\nNormPos=50,60,450,460\n") << plain;
    QTest::newRow("malformed resolution means the current one")
        << QByteArray("PixelsPerInch=molti\nNormPos=50,60,450,460\n") << plain;
    // A rectangle measured at another resolution would have the wrong size here, so it is not
    // applied. A PixelsPerInch that cannot be read, as in the row above, does not count as
    // different.
    QTest::newRow("other resolution keeps the design")
        << QByteArray("PixelsPerInch=1\nNormPos=50,60,450,460\n") << Designed;
    // The filler alone already has the maximum length, so the file exceeds it. The good NormPos at
    // the top must then be ignored as well.
    QTest::newRow("oversized file is not read")
        << "NormPos=50,60,450,460\n;" + QByteArray(layout::LayoutIni::MaxFileSize, 'x') + "\n"
        << Designed;
}

void tst_FormStorage::keyForms()
{
    QFETCH(QByteArray, body);
    QFETCH(QRect, geometry);
    writeIni(windowSection(body));

    Tfrm_main w(iniPath());
    w.store->restore();
    QCOMPARE(w.geometry(), geometry);
}

void tst_FormStorage::otherResolutionStillAppliesStateAndGrid()
{
    // Adding 24 makes the resolution differ on whatever screen the test runs. That rules out the
    // rectangle alone; ShowCmd and the columns are applied all the same.
    writeIni(windowSection("PixelsPerInch=" + QByteArray::number(ppi() + 24)
                           + "\nNormPos=10,20,310,220\nShowCmd=3\n\n"
                             "[Tfrm_maingrid_anagrafica]\n"
                             "grid_anagrafica.Telefono=0,180\n"
                             "grid_anagrafica.Cognome_Nome=1,90\n"));
    Tfrm_main w(iniPath());
    w.store->restore();
    QCOMPARE(w.normalRect(), Designed);
    QCOMPARE(w.windowState() & SizeStates, Qt::WindowMaximized);
    QCOMPARE(w.fieldOrder().first(), u"Telefono"_s);
    QCOMPARE(w.widthsInOrder().mid(0, 2), QList<int>({180, 90}));
}

void tst_FormStorage::showCmd_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<Qt::WindowStates>("state");

    const Qt::WindowStates normal = Qt::WindowNoState;
    for (const char *value : {"1", "5", "9"})
        QTest::addRow("%s normal", value) << QByteArray("ShowCmd=") + value << normal;
    for (const char *value : {"2", "6", "7"})
        QTest::addRow("%s minimized", value)
            << QByteArray("ShowCmd=") + value << Qt::WindowStates(Qt::WindowMinimized);
    QTest::newRow("3 maximized") << QByteArray("ShowCmd=3")
                                 << Qt::WindowStates(Qt::WindowMaximized);
    // Flag 2 says that a minimized window goes back to maximized, so it adds the maximized state
    // to ShowCmd=2 and changes nothing for 1 and 3.
    QTest::newRow("2 minimized, back to maximized")
        << QByteArray("Flags=2\nShowCmd=2") << (Qt::WindowMinimized | Qt::WindowMaximized);
    QTest::newRow("3 maximized, flag without effect")
        << QByteArray("Flags=2\nShowCmd=3") << Qt::WindowStates(Qt::WindowMaximized);
    QTest::newRow("1 normal, flag without effect") << QByteArray("Flags=2\nShowCmd=1") << normal;
    for (const char *value : {"0", "4", "8", "-3", "tre", "99999999999", ""})
        QTest::addRow("'%s' normal", value) << QByteArray("ShowCmd=") + value << normal;
    QTest::newRow("missing normal") << QByteArray() << normal;
}

void tst_FormStorage::showCmd()
{
    QFETCH(QByteArray, body);
    QFETCH(Qt::WindowStates, state);
    writeIni(windowSection(body + "\nNormPos=10,20,310,220\n"));

    Tfrm_main w(iniPath());
    // Left maximized, so that "normal" must really be set.
    w.setWindowState(Qt::WindowMaximized);
    w.store->restore();
    // A hidden window is minimized only as it is shown, by the restore at the show.
    QCOMPARE(w.windowState() & SizeStates, state & ~Qt::WindowStates(Qt::WindowMinimized));
    w.show();
    // The window system may report the state some time after show(), so the comparison is repeated
    // until it holds or times out.
    QTRY_COMPARE(w.windowState() & SizeStates, state);
    QCOMPARE(w.normalRect(), QRect(10, 20, 300, 200));
}

void tst_FormStorage::formVersion_data()
{
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<bool>("applied");

    // A negative version stops the whole restore, also with a blank in front. The text -x is no
    // number and counts as 0, so its minus sign has no effect.
    QTest::newRow("-1 stops") << QByteArray("FormVersion=-1\n") << false;
    QTest::newRow("-7 stops") << QByteArray("FormVersion= -7\n") << false;
    QTest::newRow("0") << QByteArray("FormVersion=0\n") << true;
    QTest::newRow("1") << QByteArray("FormVersion=1\n") << true;
    QTest::newRow("malformed counts as 0") << QByteArray("FormVersion=-x\n") << true;
    QTest::newRow("missing counts as 0") << QByteArray() << true;
}

void tst_FormStorage::formVersion()
{
    QFETCH(QByteArray, version);
    QFETCH(bool, applied);
    writeIni(windowSection(version
                           + "NormPos=10,20,310,220\nShowCmd=3\n\n"
                             "[Tfrm_maingrid_anagrafica]\n"
                             "grid_anagrafica.Telefono=0,180\n"
                             "grid_anagrafica.Cognome_Nome=1,100\n"));
    Tfrm_main w(iniPath());
    w.store->restore();
    QVERIFY(w.store->isRestored());
    QCOMPARE(w.normalRect(), applied ? QRect(10, 20, 300, 200) : Designed);
    QCOMPARE(w.windowState() & SizeStates,
             applied ? Qt::WindowStates(Qt::WindowMaximized) : Qt::WindowNoState);
    QCOMPARE(w.fieldOrder().first(), applied ? u"Telefono"_s : u"Cognome_Nome"_s);

    // Stopped or not, the layout counts as restored and is saved.
    w.store->save();
    // The version written is 0, whatever was read, -7 and 1 included.
    QVERIFY(readIni().contains("FormVersion=0\n"));
}

void tst_FormStorage::columns_data()
{
    QTest::addColumn<QByteArray>("keys");
    QTest::addColumn<QStringList>("order");
    QTest::addColumn<QList<int>>("widths");

    using W = QList<int>;
    // The orders expected here come out if positions are filled from 0 upwards, each by the first
    // column in the current order that has it as target, while a column without a readable
    // position aims at its current one. In the reversed row, Telefono goes to 0, Citta to 1,
    // Indirizzo to 2, and Cognome_Nome is left at 3.
    const W plain{100, 100, 100, 100};
    QTest::newRow("no section keeps the design") << QByteArray() << Fields << plain;
    QTest::newRow("dragged to the front and widened")
        << QByteArray("Cognome_Nome=1,100\nIndirizzo=2,100\nCitta=3,100\nTelefono=0,180\n")
        << QStringList{u"Telefono"_s, u"Cognome_Nome"_s, u"Indirizzo"_s, u"Citta"_s}
        << W{180, 100, 100, 100};
    // Telefono and Cognome_Nome both aim at 0; Cognome_Nome comes first and takes it. Nothing has
    // 3 as its target, so Telefono stays there, but its width of 180 still applies.
    QTest::newRow("column without key keeps its position as target and wins")
        << QByteArray("Telefono=0,180\n") << Fields << W{100, 100, 100, 180};
    QTest::newRow("reversed") << QByteArray(
        "Cognome_Nome=3,40\nIndirizzo=2,50\nCitta=1,60\nTelefono=0,70\n")
                              << QStringList{u"Telefono"_s, u"Citta"_s, u"Indirizzo"_s,
                                             u"Cognome_Nome"_s}
                              << W{70, 60, 50, 40};
    // Indirizzo comes before Citta and takes position 0. Position 1 goes to Cognome_Nome and 2 to
    // Telefono, which pushes Citta to 3.
    QTest::newRow("same position: the first in the current order takes it")
        << QByteArray("Cognome_Nome=1\nIndirizzo=0\nCitta=0\nTelefono=2\n")
        << QStringList{u"Indirizzo"_s, u"Cognome_Nome"_s, u"Telefono"_s, u"Citta"_s} << plain;
    // No position 7 exists, so Cognome_Nome is not moved itself; the other three go to 0, 1 and 2
    // and push it to the end. The negative target in the next row ends the same way.
    QTest::newRow("target beyond the last position stays where the moves leave it")
        << QByteArray("Cognome_Nome=7\nIndirizzo=0\nCitta=1\nTelefono=2\n")
        << QStringList{u"Indirizzo"_s, u"Citta"_s, u"Telefono"_s, u"Cognome_Nome"_s} << plain;
    QTest::newRow("negative target")
        << QByteArray("Cognome_Nome=-1\nIndirizzo=0\nCitta=1\nTelefono=2\n")
        << QStringList{u"Indirizzo"_s, u"Citta"_s, u"Telefono"_s, u"Cognome_Nome"_s} << plain;
    QTest::newRow("separators") << QByteArray(
        "Cognome_Nome=1 ,120\nIndirizzo=0,,140\nCitta= 2 130\nTelefono=,,3,,,110\n")
                                << QStringList{u"Indirizzo"_s, u"Cognome_Nome"_s, u"Citta"_s,
                                               u"Telefono"_s}
                                << W{140, 120, 130, 110};
    QTest::newRow("absurd widths ignored")
        << QByteArray("Cognome_Nome=0,0\nIndirizzo=1,-5\nCitta=2,99999\nTelefono=3,abc\n") << Fields
        << plain;
    // Width and position are read apart: Cognome_Nome still gets 60 although its position is
    // unreadable.
    QTest::newRow("malformed position keeps the current one")
        << QByteArray("Cognome_Nome=x,60\nIndirizzo=0,70\n") << Fields << W{60, 70, 100, 100};
    QTest::newRow("unknown field ignored") << QByteArray("Vecchio=0,50\n") << Fields << plain;
}

void tst_FormStorage::columns()
{
    QFETCH(QByteArray, keys);
    QFETCH(QStringList, order);
    QFETCH(QList<int>, widths);
    // The prefix goes behind each newline, and the first line gets its own below. The last newline
    // leaves a bare prefix without a value, which must have no effect; in the row without keys it
    // is the section's one entry.
    keys.replace("\n", "\ngrid_anagrafica.");
    writeIni("[Tfrm_maingrid_anagrafica]\ngrid_anagrafica." + keys + "\n");

    Tfrm_main w(iniPath());
    w.store->restore();
    QCOMPARE(w.fieldOrder(), order);
    QCOMPARE(w.widthsInOrder(), widths);
}

void tst_FormStorage::unknownColumnKeyDroppedAtSave()
{
    writeIni("[Tfrm_maingrid_anagrafica]\n"
             "grid_anagrafica.Vecchio=0,50\n"
             "grid_anagrafica.Citta=0,70\n"
             "grid_anagrafica.Cognome_Nome=1,80\n");
    Tfrm_main w(iniPath());
    w.store->restore();
    w.store->save();

    layout::LayoutIni ini;
    ini.load(iniPath());
    QCOMPARE(ini.keys(u"Tfrm_maingrid_anagrafica"),
             QStringList({u"grid_anagrafica.Citta"_s, u"grid_anagrafica.Cognome_Nome"_s,
                          u"grid_anagrafica.Indirizzo"_s, u"grid_anagrafica.Telefono"_s}));
    QCOMPARE(ini.value(u"Tfrm_maingrid_anagrafica", u"grid_anagrafica.Citta"), u"0,70"_s);
}

void tst_FormStorage::savedState_data()
{
    QTest::addColumn<Qt::WindowStates>("state");
    QTest::addColumn<int>("showCmd");
    QTest::addColumn<int>("flags");

    QTest::newRow("normal") << Qt::WindowStates(Qt::WindowNoState) << 1 << 0;
    QTest::newRow("maximized") << Qt::WindowStates(Qt::WindowMaximized) << 3 << 0;
    // Full screen has no value of its own and is saved like maximized, so it comes back as
    // maximized.
    QTest::newRow("full screen") << Qt::WindowStates(Qt::WindowFullScreen) << 3 << 0;
    QTest::newRow("minimized") << Qt::WindowStates(Qt::WindowMinimized) << 2 << 0;
    QTest::newRow("minimized from maximized")
        << (Qt::WindowMinimized | Qt::WindowMaximized) << 2 << 2;
}

void tst_FormStorage::savedState()
{
    QFETCH(Qt::WindowStates, state);
    QFETCH(int, showCmd);
    QFETCH(int, flags);

    Tfrm_main w(iniPath());
    w.store->restore();
    // Set while the window is normal, so this is the rectangle to be remembered under the state
    // that follows: 30 + 500 = 530 and 40 + 400 = 440.
    w.setGeometry(30, 40, 500, 400);
    w.setWindowState(state);
    w.store->save();

    layout::LayoutIni ini;
    ini.load(iniPath());
    QCOMPARE(ini.value(u"Tfrm_main", u"ShowCmd"), QString::number(showCmd));
    QCOMPARE(ini.value(u"Tfrm_main", u"Flags"), QString::number(flags));
    // The normal rectangle, whatever the state.
    QCOMPARE(ini.value(u"Tfrm_main", u"NormPos"), u"30,40,530,440"_s);
}

void tst_FormStorage::roundTrip()
{
    // Flags=3 joins 2, which the store works out from the window state, and 1, which it carries
    // over. The window is saved maximized and not minimized, so 2 drops out and 1 is left.
    writeIni(windowSection("Flags=3\nMinMaxPos=5,6,7,8\nNormPos=10,20,310,220\n"));
    {
        Tfrm_main w(iniPath());
        w.store->restore();
        w.setGeometry(40, 50, 520, 410);
        w.setWindowState(Qt::WindowMaximized);
        w.moveField(u"Telefono"_s, 0);
        w.resizeField(u"Telefono"_s, 210);
        w.store->save();
    }
    layout::LayoutIni ini;
    ini.load(iniPath());
    // What Qt cannot report comes back as it was read.
    QCOMPARE(ini.value(u"Tfrm_main", u"Flags"), u"1"_s);
    QCOMPARE(ini.value(u"Tfrm_main", u"MinMaxPos"), u"5,6,7,8"_s);

    Tfrm_main w(iniPath());
    w.store->restore();
    QCOMPARE(w.windowState() & SizeStates, Qt::WindowMaximized);
    QCOMPARE(w.normalRect(), QRect(40, 50, 520, 410));
    QCOMPARE(w.fieldOrder(),
             QStringList({u"Telefono"_s, u"Cognome_Nome"_s, u"Indirizzo"_s, u"Citta"_s}));
    QCOMPARE(w.widthsInOrder(), QList<int>({210, 100, 100, 100}));
}

void tst_FormStorage::secondRestoreAtFirstShow()
{
    Tfrm_main w(iniPath());
    w.store->restore();
    QCOMPARE(w.geometry(), Designed);

    // Written after the first restore, so these values can reach the window just by a second
    // restore, made at the show.
    writeIni(windowSection("NormPos=10,20,310,220\n\n[Tfrm_maingrid_anagrafica]\n"
                           "grid_anagrafica.Citta=0,90\n"
                           "grid_anagrafica.Cognome_Nome=1,100\n"));
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(w.geometry(), QRect(10, 20, 300, 200));
    QCOMPARE(w.fieldOrder().first(), u"Citta"_s);

    // Only the first show restores.
    writeIni(windowSection("NormPos=50,60,450,460\n"));
    w.hide();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(w.geometry(), QRect(10, 20, 300, 200));
}

void tst_FormStorage::stateReachesTheShownWindow_data()
{
    QTest::addColumn<QByteArray>("showCmd");
    QTest::addColumn<Qt::WindowStates>("state");
    QTest::newRow("minimized") << QByteArray("2") << Qt::WindowStates(Qt::WindowMinimized);
    QTest::newRow("maximized") << QByteArray("3") << Qt::WindowStates(Qt::WindowMaximized);
    QTest::newRow("normal") << QByteArray("1") << Qt::WindowStates(Qt::WindowNoState);
}

void tst_FormStorage::stateReachesTheShownWindow()
{
    QFETCH(QByteArray, showCmd);
    QFETCH(Qt::WindowStates, state);
    writeIni(windowSection("NormPos=10,20,310,220\nShowCmd=" + showCmd + "\n"));

    Tfrm_main w(iniPath());
    w.store->restore();
    w.show();
    QVERIFY(w.windowHandle());
    QTRY_COMPARE(w.windowHandle()->windowStates() & SizeStates, state);
    QCOMPARE(w.windowState() & SizeStates, state);
    QCOMPARE(w.normalRect(), QRect(10, 20, 300, 200));
}

void tst_FormStorage::visibleKey_data()
{
    QTest::addColumn<bool>("closeFirst");
    QTest::addColumn<QString>("visible");
    // Visible tells the two saving paths apart: 0 from saveOnClose(), 1 from saveOnDestroy() with
    // no close before it. The window is not shown in this test, so the 1 does not mean that it was
    // on screen.
    QTest::newRow("closed, then destroyed") << true << u"0"_s;
    QTest::newRow("destroyed without closing") << false << u"1"_s;
}

void tst_FormStorage::visibleKey()
{
    QFETCH(bool, closeFirst);
    QFETCH(QString, visible);

    Tfrm_main w(iniPath());
    w.store->restore();
    if (closeFirst)
        w.store->saveOnClose();
    const QByteArray afterClose = readIni();
    // Changes the layout after the close, so that a second save would show up as a different
    // NormPos. Without a close, this is the rectangle saved.
    w.setGeometry(70, 80, 400, 300);
    w.store->saveOnDestroy();
    if (closeFirst)
        QCOMPARE(readIni(), afterClose); // not repeated during the destruction

    layout::LayoutIni ini;
    ini.load(iniPath());
    QCOMPARE(ini.value(u"Tfrm_main", u"Visible"), visible);
    QCOMPARE(ini.keys(u"Tfrm_main").last(), u"Visible"_s);
}

void tst_FormStorage::nothingSavedBeforeRestore()
{
    Tfrm_main w(iniPath());
    // Saving now would replace a stored layout by the design, so both calls must do nothing, and
    // without an error.
    w.store->save();
    w.store->saveOnDestroy();
    QVERIFY(!QFile::exists(iniPath()));
    QVERIFY(!w.store->isSaved());
}

void tst_FormStorage::hostileFiles_data()
{
    QTest::addColumn<QByteArray>("text");

    QByteArray noise(4096, '\0');
    QRandomGenerator random(4242);
    for (char &c : noise)
        c = char(random.bounded(256));
    QTest::newRow("random bytes") << noise;
    QTest::newRow("random bytes after the header") << "[Tfrm_main]\nNormPos=" + noise;
    QTest::newRow("broken syntax")
        << QByteArray("[[[\n=\n==\n[Tfrm_main\nNormPos\n]\xff\xfe=\x01\n[Tfrm_main]\n"
                      "NormPos==,=,\nShowCmd\n[]\n=3\n");
    QTest::newRow("huge numbers") << QByteArray(
        "[Tfrm_main]\nFormVersion=99999999999\nFlags=99999999999\n"
        "ShowCmd=99999999999\nPixelsPerInch=99999999999\n"
        "NormPos=99999999999,-99999999999,99999999999,99999999999\n"
        "MinMaxPos=99999999999,1,2,3\n");
    // The width would be 2147483647 + 2147483648 = 4294967295, which does not fit into int.
    QTest::newRow("int extremes") << QByteArray(
        "[Tfrm_main]\nNormPos=-2147483648,-2147483648,2147483647,2147483647\n");
    // Here the size is a modest 600 by 400, but the position lies close to the end of int, where
    // adding to it could overflow.
    QTest::newRow("far corner, small window")
        << QByteArray("[Tfrm_main]\nNormPos=2147483000,2147483000,2147483600,2147483400\n");
    QTest::newRow("negative width") << QByteArray("[Tfrm_main]\nNormPos=500,500,100,100\n");
    QTest::newRow("negative height") << QByteArray("[Tfrm_main]\nNormPos=10,500,300,100\n");
    QTest::newRow("off every screen") << QByteArray("[Tfrm_main]\nNormPos=5000,5000,5600,5400\n");
    QTest::newRow("off to the top left")
        << QByteArray("[Tfrm_main]\nNormPos=-3000,-3000,-2600,-2700\n");
    QTest::newRow("a corner barely on screen")
        << QByteArray("[Tfrm_main]\nNormPos=-590,-390,10,10\n");
    QTest::newRow("larger than every screen")
        << QByteArray("[Tfrm_main]\nNormPos=0,0,32767,32767\n");
    QTest::newRow("larger than any window") << QByteArray("[Tfrm_main]\nNormPos=0,0,40000,40000\n");
    QTest::newRow("hostile columns")
        << QByteArray("[Tfrm_maingrid_anagrafica]\n"
                      "grid_anagrafica.Cognome_Nome=2147483647,2147483647\n"
                      "grid_anagrafica.Indirizzo=-2147483648,-1\n"
                      "grid_anagrafica.Citta=0,0\n"
                      "grid_anagrafica.Citta=0,99999999999\n"
                      "grid_anagrafica.Telefono=,,,,,\n"
                      "grid_anagrafica.=0,50\n");
    QTest::newRow("long line") << "[Tfrm_main]\nNormPos=" + QByteArray(500000, '9') + "\n";
}

void tst_FormStorage::hostileFiles()
{
    QFETCH(QByteArray, text);
    writeIni(text);

    Tfrm_main w(iniPath());
    w.store->restore();
    const layout::ScreenInfo screens = layout::FormStorage::currentScreens();
    // No exact place is demanded, since the outcome depends on the screens; what counts is that
    // the user can get hold of the window.
    QVERIFY2(layout::isReachable(w.geometry(), screens.available),
             qPrintable(u"%1,%2 %3x%4"_s.arg(w.geometry().x())
                            .arg(w.geometry().y())
                            .arg(w.geometry().width())
                            .arg(w.geometry().height())));
    QVERIFY(w.geometry().width() > 0 && w.geometry().height() > 0);
    QVERIFY(w.geometry().width() <= layout::MaxWindowExtent);
    for (const int width : w.widthsInOrder())
        QVERIFY(width >= 1 && width <= layout::MaxColumnWidth);

    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w) || (w.windowState() & Qt::WindowMinimized));
    // What is saved after such a file has to be good input in its turn, so a second window
    // restores it.
    w.store->save();
    Tfrm_main again(iniPath());
    again.store->restore();
    QVERIFY(layout::isReachable(again.geometry(), screens.available));
}

void tst_FormStorage::unwritable_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addColumn<bool>("readOnlyFolder");
    // The names refer to what unwritable() sets up: file is a plain file, cartella a folder and
    // sola the read-only folder, while manca is not created.
    QTest::newRow("missing folder") << u"manca/quirella.ini"_s << false;
    QTest::newRow("folder is a file") << u"file/quirella.ini"_s << false;
    QTest::newRow("name is a folder") << u"cartella"_s << false;
    QTest::newRow("read-only") << u"sola/quirella.ini"_s << true;
}

void tst_FormStorage::unwritable()
{
    QFETCH(QString, relative);
    QFETCH(bool, readOnlyFolder);

    {
        QFile file(m_dir->filePath(u"file"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QVERIFY(QDir(m_dir->path()).mkdir(u"cartella"_s));
    const QString path = m_dir->filePath(relative);
    const QByteArray before = "[Tfrm_main]\nNormPos=10,20,310,220\n";
    if (readOnlyFolder) {
        // Folder permissions do not hold root back, so the save would succeed and the row would
        // prove nothing.
        if (::geteuid() == 0)
            QSKIP("root writes into read-only folders: the row runs as a user in its own entry");
        QVERIFY(QDir(m_dir->path()).mkdir(u"sola"_s));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(before);
        file.close();
        // Without write permission on the folder no temporary file can be made there and none
        // renamed over the old one; the execute bit is kept, as reading the file needs it.
        QVERIFY(
            QFile::setPermissions(m_dir->filePath(u"sola"_s), QFile::ReadOwner | QFile::ExeOwner));
    }

    Tfrm_main w(path);
    // Stands outside the try block: a path that cannot be read must not make the restore throw; it
    // is the save that reports.
    w.store->restore();
    try {
        w.store->save();
        QFAIL("no error");
    } catch (const core::Error &error) {
        QCOMPARE(error.code(), core::ErrorCode::Io);
        QVERIFY2(error.text().startsWith(
                     u"   Impossibile salvare la disposizione della finestra nel file "_s),
                 qPrintable(error.text()));
        QVERIFY(error.text().endsWith(u"\nDettaglio: Unable to write to "_s + path + u"   "_s));
    }
    // A failed close-path save is not tried again during the destruction.
    try {
        w.store->saveOnClose();
        QFAIL("no error");
    } catch (const core::Error &) {
    }
    // Not wrapped in a try block, so another attempt at saving would throw here and fail the test.
    w.store->saveOnDestroy();

    if (readOnlyFolder) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
        // Gives write permission back, without which the temporary folder could not be deleted
        // with its contents.
        QFile::setPermissions(m_dir->filePath(u"sola"_s),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
}

QTEST_MAIN(tst_FormStorage)
#include "tst_formstorage.moc"
