/*
 * Builds the window in which a report layout is edited: menus, toolbar, zoomable page with rulers,
 * field tree and property panel around one ReportDocument held in m_doc. The scene is a picture of
 * that document, thrown away and redrawn by rebuildScene(), with graphics indexed in the same
 * order as the document's bands and items, so that a selection can be carried over as plain
 * indices. Selection changes end in selectionChanged(), which brings the panel, the actions and
 * the view up to date. Menu commands run inside reported(), and the clean state of the undo stack
 * decides whether the user is asked to save.
 */
#include "platform/report/designer/designer.h"

#include "platform/core/error.h"
#include "platform/report/datasource.h"
#include "platform/report/designer/designview.h"
#include "platform/report/designer/pagesetupdialog.h"
#include "platform/report/designer/propertypanel.h"
#include "platform/report/designer/sceneitems.h"
#include "platform/report/editing/changebandcommand.h"
#include "platform/report/editing/changedocumentcommand.h"
#include "platform/report/editing/changeitemcommand.h"
#include "platform/report/frfformat.h"
#include "platform/report/pagebuilder.h"
#include "platform/report/previewwindow.h"
#include "platform/ui/accessible.h"

#include <QAction>
#include <QBoxLayout>
#include <QBuffer>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGridLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QUndoStack>

#include <cmath>
#include <optional>

using namespace Qt::StringLiterals;

namespace report {

namespace {

// Scene pixels per millimetre. The document is in millimetres, so lengths are multiplied by K when
// they are drawn, and setZoom() divides by K to get back to the real size.
constexpr double K = Designer::kScale;
// Scene pixels left of the page for the band names: the longest name of a band type, so
// that the page stays where it is whatever bands the layout has.
double captionRoom(const QFont &font)
{
    const QFontMetricsF metrics(font);
    double room = 0;
    // Walks the enum by number, so ReportTitle and ReportSummary must stay its first and last
    // values, without holes between them, for each title to be measured.
    for (int t = int(BandType::ReportTitle); t <= int(BandType::ReportSummary); ++t)
        room = std::max(room, metrics.horizontalAdvance(bandTypeTitle(BandType(t))));
    // Rounded up with two pixels to spare, so that the longest title is not itself cut by
    // elidedText(): a width of 83.4 gives 86.
    return std::ceil(room) + 2;
}

} // namespace

// The registry may be null: the field tree then stays empty and previewReport() works with an
// empty one. It is kept as a pointer, so it must outlive the window. The order below matters: the
// undo stack and the scene come before the actions and the view that use them, and the first
// rebuildScene() comes last, when the panel, the view and the actions it refreshes exist.
Designer::Designer(ReportDocument document, const DataSourceRegistry *registry, QString folder,
                   QString title, core::ErrorSink &errors, QWidget *parent)
    : QDialog(parent), m_doc(std::move(document)), m_registry(registry),
      m_folder(std::move(folder)), m_title(std::move(title)), m_errors(errors)
{
    ui::installAccessibility();
    setObjectName(u"reportDesigner"_s);
    setModal(true);
    setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);
    m_undo = new QUndoStack(this);
    m_scene = new QGraphicsScene(this);
    // The slot uses the property panel and the view, which are created further down. That works
    // because nothing is selected in the scene before they exist.
    connect(m_scene, &QGraphicsScene::selectionChanged, this, &Designer::selectionChanged);

    auto *menus = new QMenuBar(this);
    auto *toolbar = new QToolBar(this);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // Makes an action owned by the window and also adds it to the window itself, so that its
    // shortcut works without the menu being open. Without a key the action has no shortcut.
    const auto action = [this](const QString &text, const QString &name,
                               const QKeySequence &key = {}) {
        auto *a = new QAction(text, this);
        a->setObjectName(name);
        a->setShortcut(key);
        a->setShortcutContext(Qt::WindowShortcut);
        addAction(a);
        return a;
    };

    QMenu *file = menus->addMenu(u"&File"_s);
    QAction *newAct = action(u"&Nuovo"_s, u"actionNew"_s, QKeySequence::New);
    QAction *openAct = action(u"&Apri..."_s, u"actionOpen"_s, QKeySequence::Open);
    QAction *saveAct = action(u"&Salva"_s, u"actionSave"_s, QKeySequence::Save);
    QAction *saveAsAct = action(u"Salva &con nome..."_s, u"actionSaveAs"_s, QKeySequence::SaveAs);
    QAction *setupAct = action(u"&Imposta pagina..."_s, u"actionPageSetup"_s);
    QAction *previewAct = action(u"&Anteprima"_s, u"actionPreview"_s, QKeySequence(Qt::Key_F9));
    QAction *closeAct = action(u"C&hiudi"_s, u"actionClose"_s);
    file->addActions({newAct, openAct, saveAct, saveAsAct});
    file->addSeparator();
    file->addActions({setupAct, previewAct});
    file->addSeparator();
    file->addAction(closeAct);

    QMenu *edit = menus->addMenu(u"&Modifica"_s);
    // Fixed labels, so that the toolbar does not move; the step's name is in the tooltip.
    QAction *undoAct = action(u"Annulla"_s, u"actionUndo"_s);
    undoAct->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Z)});
    QAction *redoAct = action(u"Ripeti"_s, u"actionRedo"_s);
    redoAct->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::Key_Y), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)});
    connect(undoAct, &QAction::triggered, m_undo, &QUndoStack::undo);
    connect(redoAct, &QAction::triggered, m_undo, &QUndoStack::redo);
    // Captures the two actions by value, as pointers: the lambda stays connected to the stack long
    // after the constructor has returned.
    const auto describe = [undoAct, redoAct, this] {
        undoAct->setEnabled(m_undo->canUndo());
        redoAct->setEnabled(m_undo->canRedo());
        undoAct->setToolTip(m_undo->canUndo() ? u"Annulla: %1"_s.arg(m_undo->undoText())
                                              : u"Niente da annullare"_s);
        redoAct->setToolTip(m_undo->canRedo() ? u"Ripeti: %1"_s.arg(m_undo->redoText())
                                              : u"Niente da ripetere"_s);
    };
    // The index moves on each push, undo and redo, which is when the texts and the enabled states
    // can change.
    connect(m_undo, &QUndoStack::indexChanged, this, describe);
    connect(m_undo, &QUndoStack::cleanChanged, this, describe);
    // No signal has come yet, so the first state is set by hand; otherwise both actions would
    // start enabled on an empty stack.
    describe();
    m_copy = action(u"&Copia"_s, u"actionCopy"_s, QKeySequence::Copy);
    m_paste = action(u"I&ncolla"_s, u"actionPaste"_s, QKeySequence::Paste);
    m_delete = action(u"&Elimina"_s, u"actionDelete"_s, QKeySequence::Delete);
    edit->addActions({undoAct, redoAct});
    edit->addSeparator();
    edit->addActions({m_copy, m_paste, m_delete});

    QMenu *insert = menus->addMenu(u"&Inserisci"_s);
    QMenu *bands = insert->addMenu(u"&Banda"_s);
    for (BandType type : {BandType::ReportTitle, BandType::PageHeader, BandType::ColumnHeader,
                          BandType::GroupHeader, BandType::MasterData, BandType::GroupFooter,
                          BandType::PageFooter, BandType::ReportSummary}) {
        QAction *a = action(bandTypeTitle(type), u"actionAddBand%1"_s.arg(int(type)));
        bands->addAction(a);
        // The type is captured by value because the loop variable is gone by the time the action
        // is triggered.
        connect(a, &QAction::triggered, this, [this, type] { reported([&] { addBand(type); }); });
    }
    // Kept as a member, like copy, paste, delete and the align actions, because updateActions()
    // switches it on and off with the selection.
    m_removeBand = action(u"Elimina la banda"_s, u"actionRemoveBand"_s);
    insert->addAction(m_removeBand);
    insert->addSeparator();
    const std::pair<QString, ItemType> kinds[] = {{u"&Testo"_s, ItemType::Text},
                                                  {u"&Linea"_s, ItemType::Line},
                                                  {u"&Rettangolo"_s, ItemType::Rect},
                                                  {u"&Immagine"_s, ItemType::Picture}};
    std::vector<QAction *> insertActions;
    for (const auto &[text, type] : kinds) {
        QAction *a = action(text, u"actionInsert%1"_s.arg(int(type)));
        insert->addAction(a);
        insertActions.push_back(a);
        connect(a, &QAction::triggered, this,
                [this, type] { reported([&] { insertItem(type); }); });
    }

    QMenu *format = menus->addMenu(u"F&ormato"_s);
    const std::pair<QString, Align> aligns[] = {{u"Allinea a sinistra"_s, Align::Left},
                                                {u"Allinea a destra"_s, Align::Right},
                                                {u"Allinea in alto"_s, Align::Top},
                                                {u"Allinea in basso"_s, Align::Bottom},
                                                {u"Centra in orizzontale"_s, Align::CenterH}};
    for (const auto &[text, how] : aligns) {
        QAction *a = action(text, u"actionAlign%1"_s.arg(int(how)));
        format->addAction(a);
        m_alignActions.push_back(a);
        connect(a, &QAction::triggered, this,
                [this, how] { reported([&] { alignSelection(how); }); });
    }
    format->addSeparator();
    QAction *snapAct = action(u"Griglia magnetica"_s, u"actionSnap"_s);
    snapAct->setCheckable(true);
    // Set before toggled is connected further down, so the starting state does not call
    // setSnapToGrid().
    snapAct->setChecked(m_snap);
    format->addAction(snapAct);

    toolbar->addActions({newAct, openAct, saveAct, previewAct});
    toolbar->addSeparator();
    toolbar->addActions({undoAct, redoAct});
    toolbar->addSeparator();
    for (QAction *a : insertActions)
        toolbar->addAction(a);
    toolbar->addSeparator();
    toolbar->addAction(snapAct);
    toolbar->addSeparator();
    auto *zoomLabel = new QLabel(u" Zoom "_s);
    toolbar->addWidget(zoomLabel);
    m_zoomBox = new QComboBox;
    m_zoomBox->setObjectName(u"zoomBox"_s);
    m_zoomBox->setEditable(true);
    // A typed zoom is applied but does not become a new entry of the list.
    m_zoomBox->setInsertPolicy(QComboBox::NoInsert);
    m_zoomBox->setToolTip(u"Ingrandimento (anche Ctrl + rotellina del mouse)"_s);
    // The item's data is the factor and not the percentage: "150%" carries 1.5, which chooseZoom()
    // takes as it is.
    for (int percent : {50, 75, 100, 125, 150, 200, 300, 400})
        m_zoomBox->addItem(u"%1%"_s.arg(percent), percent / 100.0);
    m_zoomBox->setMinimumContentsLength(5);
    zoomLabel->setBuddy(m_zoomBox);
    toolbar->addWidget(m_zoomBox);
    // activated comes from a choice made by the user and not from changes made in code, so
    // setZoom() can write the box without coming back here.
    connect(m_zoomBox, &QComboBox::activated, this,
            [this](int index) { chooseZoom(m_zoomBox->itemData(index).toDouble()); });
    m_zoomBox->setAccessibleName(u"Zoom"_s);
    // Reads a typed zoom with or without the percent sign and with the Italian decimal comma:
    // "112,5 %" becomes 112.5 and then a factor of 1.125.
    connect(m_zoomBox->lineEdit(), &QLineEdit::editingFinished, this, [this] {
        QString text = m_zoomBox->currentText().trimmed();
        text.remove(u'%');
        bool ok = false;
        const double percent =
            QLocale(QLocale::Italian, QLocale::Italy).toDouble(text.trimmed(), &ok);
        // Text that is not a number falls back to the current zoom. The call is still needed,
        // because setZoom() then writes the valid percentage over the wrong text.
        chooseZoom(ok ? percent / 100.0 : m_zoom);
    });

    m_view = new DesignView(this, m_scene, this);
    auto *fields = new FieldTree(this);
    if (m_registry) {
        const QStringList names = m_registry->names();
        const std::vector<DataSource *> sources = m_registry->sources();
        // names() and sources() are read in step: entry i of one must belong to entry i of the
        // other.
        for (std::size_t i = 0; i < sources.size(); ++i) {
            DataSource *source = sources[i];
            auto *top = new QTreeWidgetItem(fields, {names.at(qsizetype(i))});
            for (const QString &f : source->fieldNames()) {
                auto *leaf = new QTreeWidgetItem(top, {f});
                // Only the leaves carry this text, such as "[Ordini.Totale]". It is built from the
                // source's own name(), while the branch above shows the name from the registry.
                leaf->setData(0, Qt::UserRole, u"[%1.%2]"_s.arg(source->name(), f));
            }
        }
    }
    // A double click on a source finds no text and does nothing. A field also needs a selected
    // band, or a selected item whose band is then used.
    connect(fields, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *item) {
        const QString text = item->data(0, Qt::UserRole).toString();
        const int band = selectedBand();
        if (!text.isEmpty() && band >= 0)
            reported([&] { addField(text, band); });
    });
    m_properties = new PropertyPanel(this, m_registry, this);

    auto *side = new QSplitter(Qt::Vertical, this);
    side->addWidget(m_properties);
    side->addWidget(fields);
    // The view with its rulers above and to the left.
    auto *canvas = new QWidget(this);
    auto *grid = new QGridLayout(canvas);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    auto *top = new Ruler(Qt::Horizontal, m_view, canvas);
    auto *left = new Ruler(Qt::Vertical, m_view, canvas);
    auto *corner = new QLabel(u"mm"_s, canvas);
    corner->setAlignment(Qt::AlignCenter);
    corner->setFixedSize(left->width(), top->height());
    grid->addWidget(corner, 0, 0);
    grid->addWidget(top, 0, 1);
    grid->addWidget(left, 1, 0);
    grid->addWidget(m_view, 1, 1);
    // The rulers ask for the margins and the width each time instead of keeping a copy, since page
    // setup, New and Open replace the values in m_doc.
    top->extent = [this] {
        return std::pair(m_doc.page.marginLeft, m_doc.page.contentRect().width());
    };
    left->extent = [this] {
        return std::pair(m_doc.page.marginTop, m_doc.page.contentRect().height());
    };
    // Scrolling does not repaint the rulers by itself. setZoom() and rebuildScene() call this too,
    // because both move the page under the rulers.
    m_view->onMoved = [top, left] {
        top->update();
        left->update();
    };
    auto *split = new QSplitter(this);
    split->addWidget(canvas);
    split->addWidget(side);
    // The canvas takes the extra width when the window grows; the side column keeps its own.
    split->setStretchFactor(0, 1);
    split->setSizes({900, 330});
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setMenuBar(menus);
    layout->addWidget(toolbar);
    layout->addWidget(split, 1);

    connect(newAct, &QAction::triggered, this, [this] {
        reported([&] {
            if (confirmDiscard())
                newReport();
        });
    });
    connect(openAct, &QAction::triggered, this, [this] { reported([&] { openWithDialog(); }); });
    connect(saveAct, &QAction::triggered, this,
            [this] { reported([&] { saveWithDialog(false); }); });
    connect(saveAsAct, &QAction::triggered, this,
            [this] { reported([&] { saveWithDialog(true); }); });
    connect(setupAct, &QAction::triggered, this,
            [this] { reported([&] { pageSetupWithDialog(); }); });
    connect(previewAct, &QAction::triggered, this, [this] { reported([&] { previewReport(); }); });
    // Goes through reject() and not close(), so that the question about unsaved changes is asked
    // there.
    connect(closeAct, &QAction::triggered, this, &QDialog::reject);
    connect(m_copy, &QAction::triggered, this, [this] { reported([&] { copySelection(); }); });
    connect(m_paste, &QAction::triggered, this, [this] { reported([&] { paste(); }); });
    connect(m_delete, &QAction::triggered, this, [this] { reported([&] { deleteSelection(); }); });
    // With items selected and no band, selectedBand() gives the band of the first item, and that
    // band is removed.
    connect(m_removeBand, &QAction::triggered, this, [this] {
        reported([&] {
            if (selectedBand() >= 0)
                removeBand(selectedBand());
        });
    });
    connect(snapAct, &QAction::toggled, this, &Designer::setSnapToGrid);
    // Puts the asterisk in the title or takes it away when an edit, an undo or a save changes the
    // clean state.
    connect(m_undo, &QUndoStack::cleanChanged, this, &Designer::updateActions);

    fields->setAccessibleName(u"Campi delle sorgenti dati"_s);
    // Enter belongs to the box that has the focus (the zoom, a property): no button of the
    // window is pressed by it.
    for (QPushButton *b : findChildren<QPushButton *>()) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }

    resize(1200, 800);
    setWindowState(Qt::WindowMaximized);
    // setZoom() and not chooseZoom(): the automatic fit to the window's width must stay on until
    // the user picks a zoom.
    setZoom(1);
    rebuildScene();
    selectionChanged();
}

void Designer::setHints(const DesignerHints &hints)
{
    m_properties->setHints(hints);
}

Designer::~Designer()
{
    // The scene's items point back at the designer; let them go while it still exists.
    disconnect(m_scene, nullptr, this, nullptr);
    // The stack and the zoom box are children, deleted by the base class after this body, when the
    // members of Designer are gone. A signal sent that late must not find its way back here.
    disconnect(m_undo, nullptr, this, nullptr);
    disconnect(m_zoomBox, nullptr, this, nullptr);
    disconnect(m_zoomBox->lineEdit(), nullptr, this, nullptr);
    // The callback holds plain pointers to the rulers, which may be deleted before the view.
    m_view->onMoved = nullptr;
    m_scene->clear();
}

// Gives the band's rectangle in scene pixels, or an empty one for an index out of range. The check
// is against the graphics and not against m_doc.bands, because the two can differ in length
// between a change of the document and the next rebuildScene().
QRectF Designer::bandRect(int band) const
{
    if (band < 0 || band >= int(m_bandGraphics.size()))
        return {};
    return m_bandGraphics[band]->sceneBoundingRect();
}

int Designer::bandAt(QPointF scenePos) const
{
    // The rectangle is widened by one pixel on each side, so that a point just off the border
    // still hits the band. Where two bands would match, the upper one wins; a point between bands
    // or off them gives -1.
    for (int i = 0; i < int(m_bandGraphics.size()); ++i)
        if (m_bandGraphics[i]->sceneBoundingRect().adjusted(-1, -1, 1, 1).contains(scenePos))
            return i;
    return -1;
}

// Redraws everything from m_doc and then restores the selection. The graphics are deleted on the
// way, so no pointer to one may be kept across this call; ItemRef and band indices may.
void Designer::rebuildScene()
{
    // Remembered as indices because the selected graphics are about to be deleted.
    const std::vector<ItemRef> items =
        m_scene->items().isEmpty() ? std::vector<ItemRef>() : selectedItems();
    // The band is remembered only when no item is selected; otherwise selecting the items again is
    // enough.
    const int band = items.empty() && !m_bandGraphics.empty() ? selectedBand() : -1;
    // Mutes selectionChanged(), which clearSelection() and clear() would otherwise trigger while
    // the scene is half taken down.
    m_rebuilding = true;
    m_scene->clearSelection();
    // The two lists go before clear() deletes what they point to, so they are never left with dead
    // pointers.
    m_bandGraphics.clear();
    m_elementGraphics.clear();
    m_scene->clear();

    const PageSetup &page = m_doc.page;
    const QSizeF sheet = page.size();
    // Adds up, in millimetres, how far down the bands reach, with a gap after each one. If that is
    // more than the sheet, the page is drawn longer: on a 297 mm sheet, bands that need 320 mm
    // with the margins give a page of 320 and a red line at 297.
    double y = page.marginTop;
    for (const Band &b : m_doc.bands)
        y += b.height + kBandGap;
    const double height = std::max(sheet.height(), y + page.marginBottom);
    // A pen of width 0 is cosmetic: the outline stays one pixel thick at any zoom.
    m_pageGraphic = m_scene->addRect(QRectF(0, 0, sheet.width() * K, height * K),
                                     QPen(Qt::black, 0), Qt::white);
    // The page lies at -2 and the margin frame at -1, both behind the bands, which keep the
    // default 0.
    m_pageGraphic->setZValue(-2);
    m_pageGraphic->setData(0, u"page"_s);
    auto *margins = m_scene->addRect(QRectF(page.marginLeft * K, page.marginTop * K,
                                            page.contentRect().width() * K,
                                            (height - page.marginTop - page.marginBottom) * K),
                                     QPen(QColor(0xc0, 0xc0, 0xff), 0, Qt::DashLine));
    margins->setZValue(-1);
    if (height > sheet.height()) {
        auto *end = m_scene->addLine(0, sheet.height() * K, sheet.width() * K, sheet.height() * K,
                                     QPen(Qt::red, 0, Qt::DashDotLine));
        end->setToolTip(u"Fine del foglio"_s);
    }

    y = page.marginTop;
    const double room = captionRoom(font());
    const QFontMetricsF metrics(font());
    for (int i = 0; i < int(m_doc.bands.size()); ++i) {
        const Band &b = m_doc.bands[i];
        // The band's size is turned into scene pixels here; BandGraphic gets its index i as well,
        // which selectedBand() reads back.
        const QSizeF size(layoutedit::bandWidth(m_doc.page, b) * K, b.height * K);
        auto *g = new BandGraphic(this, i, b, size);
        g->setPos(page.marginLeft * K, y * K);
        // The scene owns the graphic from here on; m_bandGraphics keeps a plain pointer, at the
        // same index as the band in m_doc.
        m_scene->addItem(g);
        m_bandGraphics.push_back(g);
        // One part a line, each cut to the room left of the page: the page stays where it is
        // whatever the bands are called.
        QStringList lines{bandTypeTitle(b.type)};
        if (b.type == BandType::MasterData && !b.dataSource.isEmpty())
            lines << b.dataSource;
        if (b.type == BandType::MasterData && !b.condition.trimmed().isEmpty())
            lines << u"se "_s + b.condition.trimmed();
        for (QString &line : lines)
            line = metrics.elidedText(line, Qt::ElideRight, room);
        auto *label = m_scene->addSimpleText(lines.join(u'\n'));
        // The font comes before the position, because the width used to place the label depends on
        // it.
        label->setFont(font());
        label->setBrush(QColor(0xf0, 0xf0, 0xf0));
        // The page starts at x = 0, so the label ends 8 pixels left of it whatever its length: a
        // label 80 wide is placed at -88.
        label->setPos(-label->boundingRect().width() - 8, y * K);
        label->setToolTip(bandTypeTitle(b.type));
        std::vector<ElementGraphic *> elements;
        for (int j = 0; j < int(b.items.size()); ++j)
            elements.push_back(new ElementGraphic(this, {i, j}, b.items[j], g));
        // Filled in the order of the document, also for a band without items, so that
        // m_elementGraphics[band][item] matches an ItemRef.
        m_elementGraphics.push_back(std::move(elements));
        // The same step as in the sum above; if the two differed, the drawn page would no longer
        // fit its bands.
        y += b.height + kBandGap;
    }
    // Leaves 20 pixels free on every side: on the left beyond a label of full width, which takes
    // room + 8, hence 28. The 48 in the width is that 28 plus 20 on the right.
    m_scene->setSceneRect(QRectF(-room - 28, -20, sheet.width() * K + room + 48, height * K + 40));
    // A new scene rectangle moves the page in the view without a scroll.
    if (m_view->onMoved)
        m_view->onMoved();
    // Lowered before the selection is restored. Each of the three branches below then ends in one
    // selectionChanged() on the finished scene; with the flag still up, the last one would do
    // nothing.
    m_rebuilding = false;
    if (!items.empty())
        selectItems(items);
    else if (band >= 0)
        selectBand(band);
    else
        selectionChanged();
}

// The order is that of the document, band by band, and not the order in which the user clicked.
// Callers that take front() get the first item of the uppermost band.
std::vector<Designer::ItemRef> Designer::selectedItems() const
{
    std::vector<ItemRef> out;
    for (const auto &bandItems : m_elementGraphics)
        for (const ElementGraphic *g : bandItems)
            if (g->isSelected())
                out.push_back(g->ref());
    return out;
}

// Selected items win over a selected band, and with items in several bands the uppermost counts.
// Returns -1 when nothing is selected.
int Designer::selectedBand() const
{
    const auto items = selectedItems();
    if (!items.empty())
        return items.front().band;
    for (const BandGraphic *g : m_bandGraphics)
        if (g->isSelected())
            return g->index();
    return -1;
}

void Designer::selectItems(const std::vector<ItemRef> &items)
{
    // The flag turns the many signals of clearSelection() and setSelected() into the single call
    // at the end.
    m_rebuilding = true;
    m_scene->clearSelection();
    // References that no longer exist are skipped, which lets rebuildScene() pass in the old
    // selection after items or bands have been removed.
    for (const ItemRef &r : items)
        if (r.band >= 0 && r.band < int(m_elementGraphics.size()) && r.item >= 0
            && r.item < int(m_elementGraphics[r.band].size()))
            m_elementGraphics[r.band][r.item]->setSelected(true);
    m_rebuilding = false;
    selectionChanged();
}

// An index out of range, such as -1, just clears the selection.
void Designer::selectBand(int band)
{
    m_rebuilding = true;
    m_scene->clearSelection();
    if (band >= 0 && band < int(m_bandGraphics.size()))
        m_bandGraphics[band]->setSelected(true);
    m_rebuilding = false;
    selectionChanged();
}

void Designer::selectionChanged()
{
    // While a rebuild or a selection is under way the panel and the actions would see a half-made
    // state. Whoever raises the flag has to call this once more after lowering it.
    if (m_rebuilding)
        return;
    m_properties->refresh();
    updateActions();
    m_view->selectionChanged();
}

// Reads its state afresh from the selection, the clipboard, the document and the undo stack, so it
// can be called at any time after one of them has changed.
void Designer::updateActions()
{
    const bool items = !selectedItems().empty();
    m_copy->setEnabled(items);
    m_delete->setEnabled(items || selectedBand() >= 0);
    m_paste->setEnabled(!m_clipboard.empty() && !m_doc.bands.empty());
    m_removeBand->setEnabled(selectedBand() >= 0);
    // Aligning needs at least two items.
    for (QAction *a : m_alignActions)
        a->setEnabled(selectedItems().size() > 1);
    const QString name = m_path.isEmpty() ? u"nuovo tracciato"_s : QFileInfo(m_path).fileName();
    setWindowTitle(
        u"Progettazione del tracciato – %1%2"_s.arg(name, m_undo->isClean() ? QString() : u" *"_s));
}

// The zoom is a factor, 1 for 100%, held between 25% and 400%. Leaves m_autoZoom alone, so the
// automatic fit can use it as well as the user's choice.
void Designer::setZoom(double zoom)
{
    m_zoom = std::clamp(zoom, 0.25, 4.0);
    // 100% is the sheet at its real size at the screen's logical resolution.
    const double factor = m_zoom * logicalDpiX() / 25.4 / K;
    m_view->setTransform(QTransform::fromScale(factor, factor));
    // What the user works on stays in sight.
    if (const QRectF selected = selectionRect(); !selected.isEmpty())
        m_view->centerOn(selected.center());
    const QSignalBlocker block(m_zoomBox);
    // Shows the zoom that was really set: a typed 1000% comes back as 400%.
    m_zoomBox->setEditText(u"%1%"_s.arg(std::lround(m_zoom * 100)));
    if (m_view->onMoved)
        m_view->onMoved();
}

// Unites the rectangles of all that is selected, in scene pixels. It is empty without a selection,
// which setZoom() and viewResized() use as their test.
QRectF Designer::selectionRect() const
{
    QRectF out;
    for (const QGraphicsItem *g : m_scene->selectedItems())
        out |= g->sceneBoundingRect();
    return out;
}

void Designer::fitZoomToWidth()
{
    // The whole width with the band names, on a small or high-density screen too; never
    // larger than the real size.
    const double room = m_view->viewport()->width() - 4;
    // Width in screen pixels that the whole scene takes at 100%, by the same conversion as in
    // setZoom().
    const double wanted = m_scene->sceneRect().width() * logicalDpiX() / 25.4 / K;
    if (room <= 0 || wanted <= 0)
        return;
    // Rounded down to steps of 5%, so that the width still fits: 870 pixels for a wanted 1000 give
    // 0.87, times 20 is 17.4, cut to 17, so 85%.
    const double zoom = std::clamp(std::floor(room / wanted * 20) / 20, 0.25, 1.0);
    if (std::abs(zoom - m_zoom) > 1e-9)
        setZoom(zoom);
}

void Designer::viewResized()
{
    // Until the user chooses a zoom, the page follows the window's size, from its top.
    if (!m_autoZoom || !m_shownOnce)
        return;
    fitZoomToWidth();
    // With a selection the page top is not forced into view, so that the place being worked on is
    // not scrolled away.
    if (selectionRect().isEmpty())
        showPageTop();
}

// centerOn() wants the point for the middle of the view, so half the view's height, turned into
// scene pixels by the vertical scale, is added to the page's top. With a view 600 high at scale 2
// that is 150, less 20 gives 130, and the view begins 20 pixels above the page.
void Designer::showPageTop()
{
    // The top of the page, centred on it with its band names.
    m_view->centerOn(m_scene->sceneRect().center().x(),
                     m_pageGraphic->sceneBoundingRect().top()
                         + m_view->viewport()->height() / 2.0 / m_view->transform().m22() - 20);
}

void Designer::chooseZoom(double zoom)
{
    // A zoom chosen by the user ends the automatic fit for as long as the window lives.
    m_autoZoom = false;
    setZoom(zoom);
}

void Designer::setSnapToGrid(bool on)
{
    // Items already placed keep their positions; only the setting changes and the scene is painted
    // again.
    m_snap = on;
    m_scene->update();
}

void Designer::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    showPageTop();
    if (!m_shownOnce) {
        // Has to be true before the timer fires, since viewResized() returns at once until then.
        // Resizes that come before the first show are ignored for the same reason.
        m_shownOnce = true;
        // The keys start on the page: Tab, F6 and the arrows work there at once.
        m_view->setFocus(Qt::OtherFocusReason);
        // Once the window has its final size (maximised by the window manager).
        QTimer::singleShot(0, this, [this] { viewResized(); });
    }
}

// Sets the name and the folder without loading anything. An empty path makes the layout a new one
// and keeps the folder for the file dialogs.
void Designer::setFilePath(const QString &path)
{
    m_path = path;
    if (!path.isEmpty())
        m_folder = QFileInfo(path).absolutePath();
    updateActions();
}

// Drops the current document without asking; the menu calls confirmDiscard() first.
void Designer::newReport()
{
    m_doc = ReportDocument();
    m_path.clear();
    // The steps on the stack belong to the old document and must not be applied to the new one. An
    // empty stack also counts as clean.
    m_undo->clear();
    rebuildScene();
    updateActions();
}

void Designer::openFile(const QString &path)
{
    // Loaded into a local first: if loadReportFile() throws, the open document, its path and its
    // undo steps are still as they were.
    ReportDocument doc = loadReportFile(path);
    m_doc = std::move(doc);
    m_path = path;
    m_folder = QFileInfo(path).absolutePath();
    m_undo->clear();
    rebuildScene();
    updateActions();
}

void Designer::saveTo(const QString &path)
{
    // Written before anything else changes, so an exception leaves the old path and the unsaved
    // mark in place.
    saveReportFile(m_doc, path);
    m_path = path;
    m_folder = QFileInfo(path).absolutePath();
    m_undo->setClean();
    // Needed besides cleanChanged, which is not sent when the stack was clean already: saving an
    // unchanged layout under another name must still change the title.
    updateActions();
}

// Returns true if the caller may go on: nothing was modified, the changes were saved, or the user
// chose to drop them. Cancel and a save that was not completed both give false.
bool Designer::askToSave(const QString &text, const QString &discardText,
                         const QString &discardHint)
{
    if (m_undo->isClean())
        return true;
    QMessageBox box(QMessageBox::Question, windowTitle(), text,
                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
    box.setObjectName(u"askToSave"_s);
    box.button(QMessageBox::Save)->setText(u"Salva"_s);
    box.button(QMessageBox::Discard)->setText(discardText);
    box.button(QMessageBox::Discard)->setToolTip(discardHint);
    box.button(QMessageBox::Cancel)->setText(u"Annulla"_s);
    box.setDefaultButton(QMessageBox::Save);
    box.setEscapeButton(QMessageBox::Cancel);
    box.exec();
    if (box.clickedButton() == box.button(QMessageBox::Save)) {
        // Stays false if the file dialog is cancelled or saveWithDialog() throws, so a failed save
        // does not let the changes be lost.
        bool saved = false;
        reported([&] { saved = saveWithDialog(false); });
        return saved;
    }
    return box.clickedButton() == box.button(QMessageBox::Discard);
}

// Differs from confirmDiscard() in its texts: the document is left in memory after the window has
// closed.
bool Designer::confirmClose()
{
    return askToSave(
        u"   Il tracciato è stato modificato. Salvare le modifiche prima di chiudere?   "_s,
        u"Non salvare"_s,
        u"Chiude senza scrivere il file: le modifiche restano nel tracciato in memoria"_s);
}

// QDialog also comes here for Esc and for the window's close button, so this one place covers
// every such way of closing.
void Designer::reject()
{
    if (confirmClose())
        QDialog::reject();
}

bool Designer::confirmDiscard()
{
    return askToSave(u"   Il tracciato è stato modificato. Salvare le modifiche?   "_s,
                     u"Scarta le modifiche"_s, u"Le modifiche vanno perse"_s);
}

void Designer::openWithDialog()
{
    // Asked before the file is chosen. If the user then cancels the file dialog, the modified
    // document is still there, because openFile() is what replaces it.
    if (!confirmDiscard())
        return;
    const QString path = QFileDialog::getOpenFileName(this, u"Apri tracciato di stampa"_s, m_folder,
                                                      u"Tracciati di stampa (*.frf)"_s);
    if (!path.isEmpty())
        openFile(path);
}

// Returns false when the user cancels the file dialog and true once saveTo() has come back; an
// exception from it passes through to the caller's reported(). With askName false, a layout that
// has a path is written there without a dialog.
bool Designer::saveWithDialog(bool askName)
{
    QString path = m_path;
    if (askName || path.isEmpty()) {
        path = QFileDialog::getSaveFileName(this, u"Salva tracciato di stampa"_s,
                                            m_path.isEmpty() ? m_folder : m_path,
                                            u"Tracciati di stampa (*.frf)"_s);
        if (path.isEmpty())
            return false;
        if (!path.endsWith(u".frf"_s, Qt::CaseInsensitive))
            path += u".frf"_s;
    }
    saveTo(path);
    return true;
}

void Designer::pageSetupWithDialog()
{
    PageSetupDialog dialog(m_doc.page, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const PageSetup page = dialog.pageSetup();
    // Checked before setPageSetup(), so margins that leave no room never reach the document.
    if (!page.marginsFit())
        throw core::Error(core::ErrorCode::InvalidValue, u"   I margini sono troppo grandi.   "_s);
    setPageSetup(page);
}

// With several items selected, the picture goes to the first in document order.
void Designer::loadPictureWithDialog()
{
    const auto items = selectedItems();
    if (items.empty())
        return;
    const ItemRef ref = items.front();
    const QString path = QFileDialog::getOpenFileName(
        this, u"Carica immagine"_s, m_folder, u"Immagini (*.png *.jpg *.jpeg *.bmp *.gif)"_s);
    if (path.isEmpty())
        return;
    QFile file(path);
    // The size is checked before reading, so a huge file is not pulled into memory.
    if (file.size() > limits::kMaxImageBytes || !file.open(QIODevice::ReadOnly))
        throw core::Error(core::ErrorCode::Io,
                          u"   L'immagine non si può caricare o è troppo grande.   "_s);
    const QByteArray bytes = file.readAll();
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Asks for the size from the image's header without decoding the pixels, so the limit on the
    // sides applies before any large bitmap is made. An invalid size means the format was not
    // recognised.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > limits::kMaxImageSide
        || size.height() > limits::kMaxImageSide)
        throw core::Error(core::ErrorCode::InvalidValue,
                          u"   Il file non è un'immagine leggibile.   "_s);
    // The change is made on a copy and handed to changeItem() with the name of the step; the
    // document's own item is not touched here. The original bytes of the file are stored, not a
    // decoded picture.
    Item item = m_doc.bands[ref.band].items[ref.item];
    item.imageData = bytes;
    changeItem(ref, item, u"Immagine"_s);
}

void Designer::previewReport()
{
    // Stands in for a null registry, so the code below needs no second path.
    static const DataSourceRegistry empty;
    const DataSourceRegistry &registry = m_registry ? *m_registry : empty;
    BuildOptions options;
    // Collects the master bands that name a source the registry does not have. Bands without a
    // source are left out, and a name used by two bands is listed twice.
    for (const Band &b : m_doc.bands)
        if (b.type == BandType::MasterData && !b.dataSource.isEmpty()
            && !registry.find(b.dataSource))
            options.missingSources << b.dataSource;
    // Built from m_doc as it is now, so the preview shows changes that have not been saved.
    PreviewWindow preview(buildReport(m_doc, registry, options), m_title, m_errors, this);
    // The PDF is named after the layout; the caption stays the report's.
    if (!m_path.isEmpty())
        preview.setDocumentName(QFileInfo(m_path).completeBaseName());
    preview.exec();
}

} // namespace report
