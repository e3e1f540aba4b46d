/*
 * Runs the main window: it builds the pages, starts the archive, and joins the archive's tables to
 * printing, Word, import, copies and settings. The constructor creates the objects, hooks the
 * tables and then calls FormCreate, which runs the start-up through callbacks. A backup copy still
 * to be checked goes to CopyCheck, and a write gate holds back every write to the archive until
 * the outcome is known. Damage sets m_archiveReadOnly, which a successful restore clears. User
 * actions run inside core::guard, so their errors end in m_errorReport. Actions that need the file
 * alone save the typing, close the tables, disconnect, work and reconnect.
 */
#include "app/frm_main.h"

#include "app/accessimport.h"
#include "app/copiespanel.h"
#include "app/copycheck.h"
#include "app/copysettings.h"
#include "app/copyviewer.h"
#include "app/pass1.h"
#include "app/pass2.h"
#include "app/passwordchange.h"
#include "app/searchsettings.h"
#include "app/serverbackup.h"
#include "archive/archive.h"
#include "archive/copies.h"
#include "archive/restore.h"
#include "cards/cardpage.h"
#include "cards/configpage.h"
#include "cards/listpage.h"
#include "cardsin/appointments.h"
#include "cardsin/importwizard.h"
#include "platform/core/error.h"
#include "platform/core/errorsink.h"
#include "platform/db/archiveidentity.h"
#include "platform/db/table.h"
#include "platform/dbwidgets/datasource.h"
#include "platform/dbwidgets/dbgrid.h"
#include "platform/dbwidgets/dbnavigator.h"
#include "platform/layout/formstorage.h"
#include "platform/report/datasource.h"
#include "platform/report/report.h"
#include "platform/ui/accessible.h"
#include "platform/ui/buttonpanel.h"
#include "platform/ui/errorreport.h"
#include "platform/ui/gradientpanel.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/screenfit.h"
#include "platform/ui/shellopen.h"
#include "printing/exportrun.h"
#include "printing/frm_stampa.h"
#include "printing/printrun.h"
#include "printing/tabledatasource.h"
#include "word/cardtexts.h"
#include "word/opendialog.h"
#include "word/worddocumentrunner.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QEvent>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

#ifndef QUIRELLA_WEB_ADDRESS
// A build may define its own address; this one is the fallback.
#define QUIRELLA_WEB_ADDRESS "https://www.quirella.it/"
#endif

namespace app {

QString makerWebAddress()
{
    return QStringLiteral(QUIRELLA_WEB_ADDRESS);
}

QString programCaption()
{
    return u"Quirella 01.01"_s;
}

// The order matters: the message box comes before whatever reports through it, the pages before
// the form storage that remembers their grid, and the table hooks before FormCreate starts the
// archive.
Tfrm_main::Tfrm_main(Options options, QWidget *parent)
    : QMainWindow(parent), m_options(std::move(options))
{
    setObjectName(u"frm_main"_s);
    setWindowTitle(u"Quirella"_s);
    ui::installAccessibility();
    setWindowIcon(QIcon(u":/icons/quirella.svg"_s));
    m_mymsg = new ui::MessageBox(this);
    m_mymsg->setObjectName(u"mymsg"_s);
    m_errorReport = new ui::ErrorReport(m_mymsg, this);
    m_errorReport->setQuiet(m_options.quietErrors);
    // With quiet errors a question is answered from the options instead of waiting for a user. The
    // lambda reads m_options when the question comes, so it does not freeze the reply.
    if (m_options.quietErrors)
        m_mymsg->setAutoReply(
            [this](const QString &, ui::MessageBox::Kind) { return m_options.autoReply; });
    // A conflict with another desk gets its own question before the ordinary error report.
    m_errorReport->handleFirst = [this](const core::Error &e) { return askAboutConflict(e); };
    m_archive = new archive::Archive(this);
    m_registry = std::make_unique<report::DataSourceRegistry>();
    m_reportSources = std::make_unique<printing::ArchiveDataSources>(*m_archive, *m_registry);
    m_report = new report::Report(m_registry.get(), *m_errorReport, this);
    m_report->setObjectName(u"frReport1"_s);
    printing::setUpReport(*m_report);
    m_report->setMessageHandler(warningBox());
    m_word = new word::WordDocumentRunner(office::Settings{}, warningBox(), *m_errorReport, this);

    // The designed layout is measured for an 8-point sans serif of Arial's widths.
    QFont font(u"Liberation Sans"_s);
    font.setPixelSize(12);
    setFont(font);
    buildHeader();
    buildPages();
    hookTables();
    m_formStorage = new layout::FormStorage(this);
    m_formStorage->setObjectName(u"FormStorage1"_s);
    m_formStorage->setWindow(this);
    m_formStorage->addGrid(m_listPage->grid_anagrafica(),
                           [this](int logical) { return m_listPage->fieldNameOfColumn(logical); });
    // The designed place and size, set before FormCreate restores a saved one over it.
    setGeometry(266, 189, 627, 610);
    FormCreate();
    // The first field takes the keys at start, not the first toolbar button that Tab reaches.
    if (QWidget *first = m_cardPage->findChild<QWidget *>(u"DBEdit2"_s))
        first->setFocus(Qt::OtherFocusReason);
}

Tfrm_main::Tfrm_main() : Tfrm_main(Options{}) {}

Tfrm_main::~Tfrm_main()
{
    // The check ends before the archive and the tables go: its backup is complete or not there.
    m_copyCheck.reset();
    // The archive is a child object and is destroyed after this window's members, so a gate left
    // in place could read members that are gone.
    m_archive->database().setWriteGate({});
    // After a start that left an unconverted Access file in the folder, no settings are written
    // there.
    if (!m_keepFolderAsItIs)
        core::guard(*m_errorReport, [this] { m_formStorage->saveOnDestroy(); });
    // Both runs refer to the card table, and the print run to the report as well, so they go while
    // those still exist.
    m_printRun.reset();
    m_exportRun.reset();
}

// Printing and export exist only after this call; until then the print button does nothing. The
// dialog is kept by reference and must outlive the print run.
void Tfrm_main::setPrintDialog(Tfrm_stampa *dialog)
{
    dialog->setWorkFolder(m_startup.workFolder);
    m_printRun = std::make_unique<printing::PrintRun>(
        m_archive->cards(), *m_report, *dialog,
        [this](const printing::PrintSelection &selection) { setPrintSelection(selection); },
        warningBox());
    m_exportRun = std::make_unique<printing::ExportRun>(
        m_archive->cards(), this, warningBox(),
        [this](const QString &text) { return m_mymsg->askYesNo(text) == ui::MessageBox::Yes; });
    m_exportRun->setShowInformation(
        [this](const QString &text) { m_mymsg->showInformation(text); });
    m_printRun->setExportHandler([this] { m_exportRun->run(); });
    // Letters are made from the selected cards, whose texts are taken before the template is
    // chosen. An empty selection ends with a warning, and a cancelled choice, seen as an empty
    // path, does nothing.
    m_printRun->setLettersHandler([this] {
        const QList<word::CardTexts> selected = printing::selectedCardTexts(m_archive->cards());
        if (selected.isEmpty()) {
            m_mymsg->showWarning(printing::emptySelectionMessage());
            return;
        }
        const QString path = word::chooseTemplate(this, m_startup.workFolder);
        if (!path.isEmpty())
            m_word->produceMerged(path, {selected.begin(), selected.end()}, this);
    });
}

// Hands the new selection to m_printFlag, which AnagraficaCalcFields then uses to work out the
// print field of a card.
void Tfrm_main::setPrintSelection(const printing::PrintSelection &selection)
{
    printing::confirmSelection(m_printFlag, m_archive->cards(), selection);
}

void Tfrm_main::closeEvent(QCloseEvent *event)
{
    QMainWindow::closeEvent(event);
    // A refused close leaves the window in use, so its place is saved only once the event is
    // accepted.
    if (event->isAccepted() && !m_keepFolderAsItIs)
        core::guard(*m_errorReport, [this] { m_formStorage->saveOnClose(); });
}

void Tfrm_main::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // The progress window of the start-up may be left up on purpose, to cover the time until this
    // one shows.
    closeUpkeepWindow(m_upkeepWindow);
}

// The clock in the options replaces the system's wherever this class needs the day: card dates,
// the names of dated copies, the print field and the server backup.
QDateTime Tfrm_main::now() const
{
    return m_options.clock ? m_options.clock() : QDateTime::currentDateTime();
}

void Tfrm_main::buildHeader()
{
    m_header = new ui::GradientPanel;
    m_header->setObjectName(u"LMDPanelFill1"_s);
    m_header->setFixedHeight(ui::GradientPanel::DefaultHeight);

    m_toolbar = new ui::ButtonPanel(m_header);
    m_toolbar->setObjectName(u"LMDButtonPanel2"_s);
    // The order is a contract: the position here is the index that the shortcuts below and the
    // switch in the click handler use.
    const struct
    {
        const char16_t *icon;
        const char16_t *hint;
    } buttons[] = {
        {u"persone.svg", u"Gestione scheda"},       {u"lista.svg", u"Lista quirella"},
        {u"stampante.svg", u"Stampa elenchi"},      {u"documento.svg", u"Produce documento Word"},
        {u"configurazione.svg", u"Configurazione"}, {u"manuale.svg", u"Manuale"},
    };
    for (const auto &b : buttons)
        m_toolbar->addButton(QIcon(u":/icons/"_s + QString::fromUtf16(b.icon)),
                             QString::fromUtf16(b.hint));
    // The desktop's usual keys where there are some (print, help), else Ctrl and a number
    // for the pages in the order of the buttons.
    const QKeySequence keys[] = {
        QKeySequence(Qt::CTRL | Qt::Key_1), QKeySequence(Qt::CTRL | Qt::Key_2),
        QKeySequence(QKeySequence::Print),  QKeySequence(Qt::CTRL | Qt::Key_D),
        QKeySequence(Qt::CTRL | Qt::Key_3), QKeySequence(QKeySequence::HelpContents),
    };
    // Needs as many keys as buttons; a new button must get an entry in both lists and a case in
    // the switch.
    for (int i = 0; i < m_toolbar->count(); ++i)
        m_toolbar->setShortcut(i, keys[i]);
    m_toolbar->move(0, 0);
    m_toolbar->adjustSize();
    // The header has no layout for its panels, so its resize events are watched and eventFilter
    // places the logo again.
    m_header->installEventFilter(this);
    connect(m_toolbar, &ui::ButtonPanel::buttonClicked, this, [this](int index) {
        // Every action works on the cards as the search box's last text narrows them.
        m_listPage->flushSearch();
        core::guard(*m_errorReport, [&] {
            switch (index) {
            case 0:
                LMDButtonPanel2Buttons0Click();
                break;
            case 1:
                LMDButtonPanel2Buttons1Click();
                break;
            case 2:
                LMDButtonPanel2Buttons2Click();
                break;
            case 3:
                LMDButtonPanel2Buttons3Click();
                break;
            case 4:
                LMDButtonPanel2Buttons4Click();
                break;
            case 5:
                LMDButtonPanel2Buttons5Click();
                break;
            default:
                break;
            }
        });
    });

    m_logoPanel = new ui::ButtonPanel(m_header);
    m_logoPanel->setObjectName(u"LMDButtonPanel1"_s);
    m_logoPanel->addButton(QIcon(u":/icons/logo.svg"_s), makerWebAddress(), QSize(180, 40),
                           QSize(176, 41));
    m_logoPanel->setFixedSize(182, 42);
    connect(m_logoPanel, &ui::ButtonPanel::buttonClicked, this,
            core::guarded(*m_errorReport, [this] { LMDButtonPanel1Buttons0Click(); }));
}

bool Tfrm_main::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_header && event->type() == QEvent::Resize)
        layoutHeader();
    // The event is passed on in each case: the filter only observes the resize.
    return QMainWindow::eventFilter(watched, event);
}

void Tfrm_main::layoutHeader()
{
    // The logo follows the right edge: 437 of 627 at the designed width.
    m_logoPanel->move(std::max(m_toolbar->width() + 8, m_header->width() - 190), 0);
}

void Tfrm_main::buildPages()
{
    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_header);

    m_pages = new QStackedWidget(central);
    m_pages->setObjectName(u"PageControl1"_s);
    m_dsAnagrafica = new dbw::DataSource(*m_errorReport, &m_archive->cards(), this);
    m_dsAnagrafica->setObjectName(u"ds_anagrafica"_s);
    const char16_t *dsNames[] = {u"ds_tipologia", u"ds_gruppo", u"ds_zona", u"ds_quirella"};
    // The category's number indexes both the names and m_dsCategories, so the order of the names
    // above must follow the enumeration.
    for (archive::Category c : archive::allCategories()) {
        auto *ds = new dbw::DataSource(*m_errorReport, &m_archive->category(c), this);
        ds->setObjectName(QString::fromUtf16(dsNames[int(c)]));
        m_dsCategories[int(c)] = ds;
    }
    auto pageOf = [](const QString &name, QWidget *content) {
        auto *page = new QWidget;
        page->setObjectName(name);
        auto *l = new QVBoxLayout(page);
        l->setContentsMargins(4, 4, 4, 4);
        l->addWidget(content);
        return page;
    };
    using archive::Category;
    m_cardPage = new cards::CardPage(m_dsAnagrafica, {m_dsCategories[int(Category::Tipologia)],
                                                      m_dsCategories[int(Category::Gruppo)],
                                                      m_dsCategories[int(Category::Zona)],
                                                      m_dsCategories[int(Category::Quirella)]});
    // Through xdg-open's exit status: the desktop's own open call only says it could start it.
    m_cardPage->setOpenUrl([this](const QUrl &url) {
        // A mail address and a telephone number open in the same way; only the wording of the
        // warning differs.
        const bool mail = url.scheme() == u"mailto";
        ui::openExternally(
            url.toString(QUrl::FullyEncoded), this, [this, mail](ui::OpenFailure failure) {
                if (failure == ui::OpenFailure::Failed)
                    m_mymsg->showWarning(
                        mail ? u"   Non è stato possibile scrivere il messaggio.   "_s
                             : u"   Non è stato possibile chiamare il numero.   "_s);
                else
                    m_mymsg->showWarning(
                        mail
                            ? u"   Nessun programma di posta elettronica è configurato sul desktop.   "_s
                            : u"   Nessun programma del desktop sa chiamare questo numero.   "_s);
            });
    });
    // The page gets m_search itself, the same object that the card table's filter consults.
    m_listPage = new cards::ListPage(m_dsAnagrafica, m_search);
    m_configPage = new cards::ConfigPage(
        {m_dsCategories[0], m_dsCategories[1], m_dsCategories[2], m_dsCategories[3]});
    // On a screen smaller than the page (its own minimum size, what its texts need) the card
    // page scrolls instead of being cut.
    auto *cardScroll = new QScrollArea;
    cardScroll->setObjectName(u"scroll_scheda"_s);
    cardScroll->setFrameShape(QFrame::NoFrame);
    // Only a frame around the fields: Tab goes past it to them.
    cardScroll->setFocusPolicy(Qt::NoFocus);
    cardScroll->setWidgetResizable(true);
    cardScroll->setWidget(m_cardPage);
    m_tbScheda = pageOf(u"tb_scheda"_s, cardScroll);
    // Above the card, only when this run must not write the archive.
    m_readOnlyNotice = new QLabel(m_tbScheda);
    m_readOnlyNotice->setObjectName(u"lbl_solalettura"_s);
    m_readOnlyNotice->setWordWrap(true);
    m_readOnlyNotice->setStyleSheet(
        u"QLabel { background: #fde8e8; color: #7a1010; border: 1px solid #d99; padding: 4px; }"_s);
    m_readOnlyNotice->hide();
    // Position 0 puts the notice above the card. While hidden it takes no room in the layout.
    static_cast<QVBoxLayout *>(m_tbScheda->layout())->insertWidget(0, m_readOnlyNotice);
    m_tbLista = pageOf(u"tb_lista"_s, m_listPage);
    m_tbLista->layout()->setContentsMargins(0, 0, 0, 0);
    m_tbConfig = pageOf(u"tb_config"_s, m_configPage);
    m_pages->addWidget(m_tbScheda);
    m_pages->addWidget(m_tbLista);
    m_pages->addWidget(m_tbConfig);
    m_pages->setCurrentWidget(m_tbScheda);
    layout->addWidget(m_pages, 1);

    // The pages know nothing of this window: they report through these callbacks, and the handlers
    // that can fail are wrapped in core::guard, so that no exception travels back into the page's
    // code.
    m_listPage->showCardPage = [this] { showPage(m_tbScheda); };
    m_configPage->onPassword = [this] { core::guard(*m_errorReport, [this] { BitBtn2Click(); }); };
    m_configPage->onImport = [this] {
        core::guard(*m_errorReport, [this] { btn_importaClick(); });
    };
    m_configPage->onCompact = [this] { core::guard(*m_errorReport, [this] { compactArchive(); }); };
    m_copiesPanel = new CopiesPanel;
    m_configPage->setSidePanel(m_copiesPanel);
    m_copiesPanel->onShow = [this](const archive::CopyEntry &copy) {
        core::guard(*m_errorReport, [&] { showCopy(copy); });
    };
    m_copiesPanel->onRestore = [this](const archive::CopyEntry &copy) {
        core::guard(*m_errorReport, [&] { restoreCopy(copy); });
    };
    m_copiesPanel->onRetention = [this](const archive::copies::Retention &retention) {
        core::guard(*m_errorReport, [&] {
            // The copy in memory changes before the file, so refreshCopies shows the new numbers
            // even when saving fails.
            m_startup.datedCopies.retention = retention;
            saveRetention(m_formStorage->iniFileName(), retention);
        });
    };
    m_configPage->onFoldedSearch = [this](bool on) {
        // The running search changes first and is repeated at once; only then is the setting
        // saved, so a file that cannot be written does not undo the choice for this run.
        m_search.setFolded(on);
        m_listPage->searchAgain();
        core::guard(*m_errorReport, [&] { saveFoldedSearch(m_formStorage->iniFileName(), on); });
    };
    m_configPage->onDesigner = [this] {
        core::guard(*m_errorReport,
                    [this] { printing::openDesigner(*m_report, m_startup.workFolder); });
    };

    m_navigator = new dbw::DBNavigator(m_dsAnagrafica, central);
    m_navigator->setObjectName(u"nav_anagrafica"_s);
    m_navigator->setNavigatorHeight(30);
    m_navigator->setAccessibleName(u"Navigatore delle schede"_s);
    layout->addWidget(m_navigator);
    setCentralWidget(central);
    // The card keys work on the card and list pages, the header and the navigator; the
    // configuration page's lists have keys of their own.
    for (QWidget *scope :
         std::initializer_list<QWidget *>{m_tbScheda, m_tbLista, m_header, m_navigator})
        m_navigator->addShortcuts(scope);
    // Ctrl+F: the list page's search box, through the list button's own handler.
    auto *find = new QShortcut(QKeySequence::Find, this);
    // showPage brings the list to the front before it posts the card, so even when the post is
    // refused the list is the current page and its search box gets the keys.
    connect(find, &QShortcut::activated, this, [this] {
        core::guard(*m_errorReport, [this] { LMDButtonPanel2Buttons1Click(); });
        if (m_pages->currentWidget() == m_tbLista)
            m_listPage->cerca()->setFocus(Qt::ShortcutFocusReason);
    });
}

// Gives the tables their behaviour before any of them is opened: dates on new and saved cards,
// questions before a delete, the calculated print field, the search filter and the signs of a long
// read.
void Tfrm_main::hookTables()
{
    db::Table &cards = m_archive->cards();
    cards.onNewRecord = [this](db::Table &t) { AnagraficaNewRecord(t); };
    cards.beforePost = [this](db::Table &t) { AnagraficaBeforePost(t); };
    cards.beforeDelete = [this](db::Table &t) { AnagraficaBeforeDelete(t); };
    cards.calcFields = [this](db::Record &r) { AnagraficaCalcFields(r); };
    // Tests a single card, while filterRead marks a whole read in one go. Both ask m_search, and
    // they must agree, or a card would appear or vanish depending on how it was read.
    cards.filterRecord = [this](const db::Record &r) { return AnagraficaFilterRecord(r); };
    // The same test, of every card of the read at once.
    cards.filterRead = [this](const db::Table &t, quint8 *marks, size_t rows) {
        m_search.acceptRead(t, marks, rows);
    };
    cards.setFiltered(true);
    // The search is empty at start: the first screen shows before every card is read, and
    // whatever needs them all waits with a busy cursor.
    cards.setDeferredRead(true);
    // A read that takes long before the window shows says so.
    cards.readProgress = [this](double done) {
        // Once the window is visible the wait cursor set below takes over from the progress
        // window.
        if (isVisible())
            return;
        // Progress 0.0 begins a read and starts the clock. A report after 200 ms shows nothing,
        // one after 600 ms opens the window; a progress window already up is used from the first
        // report.
        if (done == 0.0)
            m_readClock.start();
        if (!m_upkeepWindow && m_readClock.elapsed() < 500)
            return;
        if (!m_upkeepWindow) {
            m_upkeepWindow = new UpkeepWindow(this);
            m_upkeepWindow->show();
        }
        m_upkeepWindow->setStep(u"Lettura delle schede..."_s);
        m_upkeepWindow->setProgress(done);
        // The read keeps this thread busy, so the window paints only if events are handled here.
        // Leaving out user input keeps a click from starting another action in the middle of a
        // read.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    };
    // The override cursors form a stack: each waitStarted needs its waitFinished, or the wait
    // cursor stays.
    connect(&cards, &db::Table::waitStarted, this,
            [] { QGuiApplication::setOverrideCursor(Qt::WaitCursor); });
    connect(&cards, &db::Table::waitFinished, this,
            [] { QGuiApplication::restoreOverrideCursor(); });
    for (archive::Category c : archive::allCategories())
        m_archive->category(c).beforeDelete = [this, c](db::Table &) {
            // Throwing Abort from the hook is how a refused delete is stopped before it happens.
            if (m_mymsg->askYesNo(cards::categoryDeleteQuestion(c)) != ui::MessageBox::Yes)
                throw core::Abort();
        };
}

// Prepares the window's settings, runs the start-up and then arranges the work left for later. The
// folder comes first, because the settings file, the retention, the search option and the damage
// mark are all found through it. If the start-up asks for the end, the function returns before the
// copy check and the calendar file are set up.
void Tfrm_main::FormCreate()
{
    m_startup.workFolder = resolveWorkFolder();
    m_startup.currentPassword = takeHandedPassword();
    // The archive was made with this window and is not connected yet: the start-up connects
    // it, and nothing here has a connection to drop.
    Q_ASSERT(!m_archive->database().connected());
    m_formStorage->setIniFileName(m_startup.workFolder + archive::files::Settings.toString());
    m_formStorage->restore();
    // A saved place that fits stays exactly as it was; the designed one, or one from a larger
    // screen, is brought wholly onto this one.
    ui::keepOnScreen(this);
    // Shorter than designed, the card page scrolls: room for its scroll bar, so that it
    // does not need a horizontal one as well.
    if (height() < 610) {
        // The extra width is the style's scroll bar: with a bar of 14 pixels a window 627 wide
        // becomes 641. The window is then brought back onto the screen, since the growth may push
        // its right edge out.
        resize(width() + style()->pixelMetric(QStyle::PM_ScrollBarExtent), height());
        ui::keepOnScreen(this);
    }
    setPrintSelection(printing::PrintSelection{});
    setWindowTitle(programCaption());
    // The day is fixed here once for the start-up, so a start across midnight works with a single
    // date.
    m_startup.datedCopies = {now().date(), readRetention(m_formStorage->iniFileName())};
    m_search.setFolded(readFoldedSearch(m_formStorage->iniFileName()));
    m_configPage->setFoldedSearch(m_search.folded());

    StartupCallbacks callbacks;
    // A caller's own function replaces the dialog. An empty optional means the user gave up, which
    // is different from an empty password.
    callbacks.askPassword =
        m_options.askPassword
            ? m_options.askPassword
            : std::function<std::optional<QString>()>([this]() -> std::optional<QString> {
                  // A dialog of its own: frm_pass does not exist yet.
                  Tfrm_pass dialog(this);
                  dialog.pass()->clear();
                  if (dialog.exec() != QDialog::Accepted)
                      return std::nullopt;
                  return dialog.pass()->text();
              });
    // Left unset when the caller supplies askPassword, so that no dialog opens in a run without a
    // user.
    if (!m_options.askPassword)
        callbacks.askServerPassword = [this](const db::PgParams &server) -> std::optional<QString> {
            Tfrm_pass dialog(this);
            dialog.setServer(server);
            if (dialog.exec() != QDialog::Accepted)
                return std::nullopt;
            return dialog.pass()->text();
        };
    callbacks.showWarning = [this](const QString &text) {
        // The progress window is closed before the message, so that it does not stay beside a box
        // waiting for an answer.
        closeUpkeepWindow(m_upkeepWindow);
        m_mymsg->showWarning(text);
    };
    callbacks.runLong =
        [this](const std::function<void(const StartupCallbacks::Progress &)> &step) {
            // The window is kept after the step instead of closed, so that the next step or the
            // card read can go on using it; the callbacks with a message, or showEvent, close it.
            m_upkeepWindow = runWithUpkeepWindow(step, this);
        };
    callbacks.offerSalvage = [this](const QString &text) {
        closeUpkeepWindow(m_upkeepWindow);
        // "Recupera" is the Yes of this choice, and any other reply declines the salvage.
        return m_mymsg->askChoice(text, u"Recupera"_s, u"Chiudi"_s) == ui::MessageBox::Yes;
    };
    // The password function is copied into the lambda, so it does not depend on the life of the
    // callbacks object.
    callbacks.importAccess = [this, ask = callbacks.askPassword](const QString &folder,
                                                                 QString &password) {
        const bool converted =
            importAccessAtStart(this, *m_mymsg, ask, m_options.jetReader, folder, password);
        // The folder keeps the old file it holds, and nothing of ours beside it.
        m_keepFolderAsItIs = !converted;
        return converted;
    };
    callbacks.serverBackup = [this, run = callbacks.runLong](const QString &folder,
                                                             const QString &password) {
        // A backup already made for the day ends the step here, so later starts on that day do not
        // repeat it.
        if (!serverBackupDue(folder, now().date()))
            return;
        try {
            run([&](const StartupCallbacks::Progress &) { writeServerBackup(folder, password); });
            closeUpkeepWindow(m_upkeepWindow);
        } catch (const core::Error &e) {
            // The failure path closes the window too, since the exception skips the call above.
            closeUpkeepWindow(m_upkeepWindow);
            // The day's work goes on on the server; the copy is tried again at the next start.
            m_mymsg->showWarning(u"   La copia di sicurezza di oggi (schedario_backup.mdb) non è "
                                 u"stata scritta: la precedente resta com'era.\n"_s
                                 + e.text().trimmed() + u"   "_s);
        }
    };
    // The mark left by an earlier run moves the check before the window, where a salvage can be
    // offered; copyChecked sets it.
    m_startup.checkBeforeWindow = damageFound(m_formStorage->iniFileName());
    m_endRequested = runStartup(*m_archive, m_startup, callbacks, *m_errorReport);
    // Checked before the window, and salvaged or found sound: the next start checks after it.
    if (!m_endRequested && m_startup.checkBeforeWindow && m_startup.checkedBeforeWindow)
        setDamageFound(m_formStorage->iniFileName(), false);
    if (m_endRequested) {
        closeUpkeepWindow(m_upkeepWindow);
        // No check will run in this session, so the pending copy is dropped here instead of being
        // handed to CopyCheck.
        discardPendingCheck(m_startup.pendingCheck);
        return;
    }
    if (!m_startup.pendingCheck.copy.isEmpty()) {
        // The exchange moves the pending check out and leaves an empty one behind, so that the
        // copy has a single owner.
        m_copyCheck = std::make_unique<CopyCheck>(std::exchange(m_startup.pendingCheck, {}));
        // Connected before the check can start and before wait() adds its own connection. Slots
        // run in the order of connection, so the outcome is already recorded when a waiting loop
        // ends.
        connect(m_copyCheck.get(), &CopyCheck::finished, this,
                [this](CheckOutcome outcome) { copyChecked(outcome); });
        // Nothing is written to the archive while its copy is checked, nor after damage.
        m_archive->database().setWriteGate([this] {
            if (!waitForCopyCheck())
                throw core::Error(core::ErrorCode::InvalidState, readOnlyRefusal());
        });
        m_copyCheck->startAfterFirstPaint(this);
    }
    // The next appointments for the desktop's calendar; an archive with a password keeps its
    // cards out of files in the clear.
    auto *calendar = new cardsin::AppointmentsFile(
        m_archive->cards(), m_startup.workFolder + cardsin::AppointmentsFileName.toString(), this);
    // Asked through a function, not fixed now: a password set later in this session counts as
    // well.
    calendar->allowed = [this] { return m_startup.currentPassword.isEmpty(); };
    calendar->onError = [](const QString &text) { qWarning().noquote() << text.trimmed(); };
    calendar->refreshLater();
}

// Returns whether the archive may be written. With no check, or one that is over, it answers at
// once; otherwise it starts the check if needed and lets the event loop turn without user input.
// The answer is read after the wait, because copyChecked changes m_archiveReadOnly during it.
bool Tfrm_main::waitForCopyCheck()
{
    if (m_copyCheck && !m_copyCheck->over()) {
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        // The guard gives the cursor back even if something thrown leaves this block early.
        const auto restore = qScopeGuard([] { QGuiApplication::restoreOverrideCursor(); });
        m_copyCheck->wait();
    }
    return !m_archiveReadOnly;
}

QString Tfrm_main::readOnlyRefusal()
{
    return u"   L'archivio schedario.mdb è danneggiato ed è aperto in sola lettura: la modifica "
           u"non è stata salvata. Chiudete il programma: al prossimo avvio l'archivio sarà "
           u"controllato e vi sarà proposto il recupero delle schede.   "_s;
}

// For actions that should stop before they begin: unlike the gate, which throws, this shows the
// refusal and returns false.
bool Tfrm_main::archiveWritable()
{
    if (waitForCopyCheck())
        return true;
    m_mymsg->showWarning(readOnlyRefusal());
    return false;
}

void Tfrm_main::copyChecked(CheckOutcome outcome)
{
    // A sound check may have changed what the list should show, so it is read again. An outcome
    // that is neither sound nor damaged leaves the window as it is, and writing stays allowed.
    if (outcome == CheckOutcome::Sound)
        refreshCopies();
    if (outcome != CheckOutcome::Damaged)
        return;
    // Set before the message box, whose own event loop lets other work go on: by then the check
    // counts as over, and this flag alone keeps the gate shut.
    m_archiveReadOnly = true;
    // Carries the finding to the next start, which then checks before its window. A mark that
    // cannot be written is ignored, and the read-only state holds for this run all the same.
    setDamageFound(m_formStorage->iniFileName(), true);
    m_readOnlyNotice->setText(
        u"   Archivio in sola lettura: il controllo di questo avvio ha trovato schedario.mdb "
        u"danneggiato e nessuna modifica viene salvata. La copia di sicurezza "
        u"schedario_backup.mdb è rimasta com'era. Chiudete il programma: al prossimo avvio vi "
        u"sarà proposto il recupero delle schede.   "_s);
    m_readOnlyNotice->show();
    m_mymsg->showWarning(damagedArchiveMessage(m_startup.workFolder));
}

void Tfrm_main::btn_importaClick()
{
    m_archive->cards().checkBrowseMode();
    cardsin::ImportWizard wizard(m_archive->database(), m_startup.workFolder, warningBox(), this);
    // The tables are read again while the wizard is still open, at its signal, categories
    // included. The connection ends with the wizard, a local object.
    connect(&wizard, &cardsin::ImportWizard::cardsImported, this, [this] {
        for (archive::Category c : archive::allCategories())
            m_archive->category(c).refresh();
        m_archive->cards().refresh();
    });
    wizard.exec();
}

std::function<void(const QString &)> Tfrm_main::warningBox() const
{
    // The returned function may be held by objects that live longer than the box. The QPointer
    // becomes null when the box is destroyed, and a late warning is then dropped.
    return [box = QPointer<ui::MessageBox>(m_mymsg)](const QString &text) {
        if (box)
            box->showWarning(text);
    };
}

// A save or delete refused because another desk changed the card meanwhile: the user chooses
// between the card as it is now and the typing, which stays until they choose.
bool Tfrm_main::askAboutConflict(const core::Error &e)
{
    // False means the error was not dealt with here, so the ordinary report takes it.
    if (e.code() != core::ErrorCode::Conflict)
        return false;
    db::Table *table = nullptr;
    // The error does not say which table it came from, so the archive's tables are searched for
    // the one holding the conflict.
    for (db::Table *t : m_archive->findChildren<db::Table *>())
        if (t->hasConflict())
            table = t;
    if (!table || !table->isOpen())
        return false;
    // The table's title field names the card in the question; without one, or with a blank one,
    // the text says "Questa scheda".
    const QString name =
        table->titleField() >= 0 ? table->text(table->titleField()).trimmed() : QString();
    const QString what = name.isEmpty() ? u"Questa scheda"_s : u"La scheda «%1»"_s.arg(name);
    // Tells a refused save from a refused delete: only while editing is there typing to lose, and
    // the second button changes with it.
    const bool editing = table->isEditing();
    const QString text =
        editing ? u"   %1 è stata modificata o cancellata da un'altra postazione dopo che l'avete "
                  u"aperta: le vostre modifiche non sono state salvate.\n"
                  u"Ricarica mostra la scheda com'è ora, senza le vostre modifiche; Continua a "
                  u"modificare le tiene sullo schermo, per esempio per copiarle.   "_s.arg(what)
                : u"   %1 è stata modificata o cancellata da un'altra postazione dopo che l'avete "
                  u"letta: non è stata cancellata.\n"
                  u"Ricarica mostra la scheda com'è ora.   "_s.arg(what);
    const int reply = m_mymsg->askChoice(text, u"Ricarica"_s,
                                         editing ? u"Continua a modificare"_s : u"Annulla"_s);
    // Any other reply leaves the table alone, so the typing stays on the screen. True is returned
    // in both cases, because the user has been told already.
    if (reply == ui::MessageBox::Yes)
        table->reloadCurrent();
    return true;
}

void Tfrm_main::showPage(QWidget *page)
{
    // Choosing the page already shown does nothing, so the card being typed is not posted by it.
    if (m_pages->currentWidget() == page)
        return;
    m_pages->setCurrentWidget(page);
    emit pageChanged(page);
    // The page has changed by the time the card is posted. A refused post throws to the caller's
    // guard and leaves the new page in front.
    PageControl1Change();
}

void Tfrm_main::LMDButtonPanel2Buttons0Click()
{
    m_navigator->setEnabled(true);
    showPage(m_tbScheda);
}

void Tfrm_main::LMDButtonPanel2Buttons1Click()
{
    m_navigator->setEnabled(true);
    showPage(m_tbLista);
}

void Tfrm_main::LMDButtonPanel2Buttons2Click()
{
    // Null until setPrintDialog has been called.
    if (m_printRun)
        m_printRun->LMDButtonPanel2Buttons2Click();
}

void Tfrm_main::LMDButtonPanel2Buttons3Click()
{
    const QString path = word::chooseTemplate(this, m_startup.workFolder);
    if (path.isEmpty())
        return;
    // Produces one document from the current card, unlike the letters, which take the selected
    // ones.
    m_word->produce(path, word::currentCardTexts(m_archive->cards()));
}

void Tfrm_main::LMDButtonPanel2Buttons4Click()
{
    // The configuration page does not work on the current card, so the navigator is off there; the
    // two card buttons turn it on again.
    m_navigator->setEnabled(false);
    showPage(m_tbConfig);
    // After showPage, which has posted the open card, the list is read afresh, so copies made
    // since the last visit appear.
    refreshCopies();
}

// Reads the folder's copies with the present password, under a wait cursor. Before the work folder
// is known there is nothing to list.
void Tfrm_main::refreshCopies()
{
    if (m_startup.workFolder.isEmpty())
        return;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    const auto restoreCursor = qScopeGuard([] { QGuiApplication::restoreOverrideCursor(); });
    m_copiesPanel->setRetention(m_startup.datedCopies.retention);
    m_copiesPanel->setCopies(archive::listCopies(m_startup.workFolder, m_startup.currentPassword),
                             archive::copies::totalSize(m_startup.workFolder));
}

void Tfrm_main::showCopy(const archive::CopyEntry &copy)
{
    bool restore = false;
    {
        // The block destroys the viewer, and with it the connection to the copy, before
        // restoreCopy uses that same file.
        CopyViewer viewer(copy, m_startup.currentPassword, *m_errorReport, this);
        restore = viewer.exec() == QDialog::Accepted;
    }
    if (restore)
        restoreCopy(copy);
}

// Puts a copy in the archive's place. After the question it saves the typing, closes the tables,
// disconnects, restores, and reconnects whether or not the restore succeeded. A damaged archive is
// allowed here: it only skips the saving, which the write gate would refuse.
void Tfrm_main::restoreCopy(const archive::CopyEntry &copy)
{
    const QString what = copy.isBackup ? u"la copia di sicurezza schedario_backup.mdb"_s
                                       : u"la copia del %1"_s.arg(CopiesPanel::titleOf(copy));
    if (m_mymsg->askYesNo(u"   L'archivio sarà sostituito con %1 (%2 schede). L'archivio di adesso "
                          u"viene prima conservato tra le copie datate. Continuare ?   "_s.arg(
                              what, QString::number(copy.cards)))
        != ui::MessageBox::Yes)
        return;
    // A restore does not write the archive, it takes its place: the way out of damage too.
    // What is being typed goes into the archive, and so into the copy kept of it, unless the
    // archive is damaged.
    if (waitForCopyCheck()) {
        // Posts the open card; the loop then does the same for categories still being edited. A
        // post that throws ends the restore here, with the archive still open.
        PageControl1Change();
        for (archive::Category c : archive::allCategories())
            if (m_archive->category(c).isEditing())
                m_archive->category(c).post();
    }
    // The restore takes the archive's lock file exclusively: this program lets go of it first,
    // and any other program that has the archive open makes the restore refuse.
    db::Database &database = m_archive->database();
    m_archive->closeTables();
    database.disconnectArchive();
    try {
        // The returned name is that of the copy kept of the replaced archive, which the message
        // shows the user.
        const QString kept = archive::restoreCopy(m_startup.workFolder, copy,
                                                  m_startup.currentPassword, now().date());
        m_mymsg->showWarning(u"   Archivio ripristinato da %1. L'archivio di prima è conservato "
                             u"come copie/%2.   "_s.arg(copy.fileName, kept));
        // The damaged file is no longer the archive, so writing is allowed again, the notice goes,
        // and the next start need not check before its window.
        if (m_archiveReadOnly) {
            m_archiveReadOnly = false;
            m_readOnlyNotice->hide();
            setDamageFound(m_formStorage->iniFileName(), false);
        }
    } catch (const core::Error &e) {
        // An archive in use has its own explanation, because the user can cure it by closing the
        // other program; other errors show their own text.
        m_mymsg->showWarning(
            e.code() == core::ErrorCode::InUse
                ? u"   L'archivio è aperto in un altro programma: per ripristinare una copia "
                  u"chiudete gli altri programmi che lo usano. Nessun file è stato modificato.   "_s
                : e.text());
    }
    // Outside the try, so that a core::Error from the restore also leads here: the window must get
    // its tables back either way.
    database.connectArchive();
    m_archive->openTables();
    refreshCopies();
}

// Compacts the local archive file and tells the sizes before and after. A server archive and a
// read-only one are turned away first, with the tables still open. Success only fills the text,
// which is shown at the end, when the window works again.
void Tfrm_main::compactArchive()
{
    db::Database &database = m_archive->database();
    if (database.isServer()) {
        m_mymsg->showWarning(u"   L'archivio sul server si mantiene da solo: non c'è niente da "
                             u"compattare su questo computer.   "_s);
        return;
    }
    if (!archiveWritable())
        return;
    // What is being typed goes into the archive first.
    PageControl1Change();
    // Categories are edited in tables of their own, which PageControl1Change does not post.
    for (archive::Category c : archive::allCategories())
        if (m_archive->category(c).isEditing())
            m_archive->category(c).post();
    // Path and size are taken beforehand: the path is needed while disconnected, and the old size
    // is lost once the file is compacted.
    const QString path = database.databasePath();
    const qint64 before = QFileInfo(path).size();
    // The compaction takes the archive's lock file exclusively: this program lets go of it
    // first, and any other program that has the archive open makes it refuse. Nothing here
    // is used while the tables are closed.
    setEnabled(false);
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    // Covers the ways out by exception, from the closing of the tables to their opening again; the
    // normal end does the same two steps itself and dismisses the guard.
    auto busy = qScopeGuard([this] {
        QGuiApplication::restoreOverrideCursor();
        setEnabled(true);
    });
    m_archive->closeTables();
    database.disconnectArchive();
    QString done;
    try {
        m_upkeepWindow = runWithUpkeepWindow(
            [&](const std::function<void(double)> &progress) {
                db::Database::compact(path, m_startup.currentPassword, progress);
            },
            this);
        closeUpkeepWindow(m_upkeepWindow);
        // Reached only when the compaction has not thrown, so the identity is recorded for the
        // finished file.
        db::archiveIdentity::record(path, m_startup.workFolder + archive::files::Backup.toString());
        const QLocale italian(QLocale::Italian);
        // For example "da 12,4 MB a 8,1 MB", with the second size read from the file after the
        // compaction.
        done = u"   Archivio compattato: da %1 a %2.   "_s.arg(
            italian.formattedDataSize(before, 1, QLocale::DataSizeSIFormat),
            italian.formattedDataSize(QFileInfo(path).size(), 1, QLocale::DataSizeSIFormat));
    } catch (const core::Error &e) {
        // Three cases: another program holds the file, the archive is damaged, or something else
        // failed, where the error's own text is added. The text in done stays empty unless the
        // failure came after it was filled.
        if (e.code() == core::ErrorCode::InUse)
            m_mymsg->showWarning(u"   L'archivio è aperto in un altro programma: per compattarlo "
                                 u"chiudete gli altri programmi che lo usano. Nessun file è stato "
                                 u"modificato.   "_s);
        else if (e.code() == core::ErrorCode::Damaged)
            m_mymsg->showWarning(damagedArchiveMessage(m_startup.workFolder));
        else
            m_mymsg->showWarning(u"   La compattazione non è riuscita: l'archivio è rimasto "
                                 u"com'era.\n"_s
                                 + e.text().trimmed() + u"   "_s);
    }
    // Runs after success and after a reported core::Error alike, since the tables were closed in
    // both cases.
    database.connectArchive();
    m_archive->openTables();
    // Told once the window shows its cards again and is no longer busy, as what went well.
    QGuiApplication::restoreOverrideCursor();
    setEnabled(true);
    // Without this the guard would restore the cursor a second time and could take away one that
    // somebody else had set.
    busy.dismiss();
    if (!done.isEmpty())
        m_mymsg->showInformation(done);
}

void Tfrm_main::LMDButtonPanel2Buttons5Click()
{
    const QString manual = m_startup.workFolder + archive::files::Manual.toString();
    // A missing file is reported before any program is called. The opener can still answer
    // NotFound, if the file goes in between, and then gives the same message.
    if (!QFileInfo::exists(manual)) {
        m_mymsg->showWarning(
            u"   Il manuale (manuale.pdf) non si trova nella cartella di lavoro.   "_s);
        return;
    }
    ui::openExternally(manual, this, [this](ui::OpenFailure failure) {
        switch (failure) {
        case ui::OpenFailure::NotFound:
            m_mymsg->showWarning(
                u"   Il manuale (manuale.pdf) non si trova nella cartella di lavoro.   "_s);
            break;
        // No opener and no suitable program have the same cure for the user, so they share one
        // message.
        case ui::OpenFailure::NoOpener:
        case ui::OpenFailure::NoProgram:
            m_mymsg->showWarning(
                u"   Nessun programma può aprire il manuale: installare un lettore di PDF.   "_s);
            break;
        case ui::OpenFailure::Failed:
            m_mymsg->showWarning(u"   Non è stato possibile aprire il manuale.   "_s);
            break;
        }
    });
}

void Tfrm_main::LMDButtonPanel1Buttons0Click()
{
    ui::openExternally(makerWebAddress(), this, [this](ui::OpenFailure failure) {
        // Failed means a program was there but did not succeed; the other failures are told as a
        // missing browser.
        if (failure == ui::OpenFailure::Failed)
            m_mymsg->showWarning(
                u"   Non è stato possibile aprire il sito %1.   "_s.arg(makerWebAddress()));
        else
            m_mymsg->showWarning(
                u"   Nessun programma può aprire il sito %1: installare un browser.   "_s.arg(
                    makerWebAddress()));
    });
}

// Saves the card being typed. It runs on a change of page and before a restore or a compaction.
// The table may be closed, and then there is nothing to save. A post can be refused by the write
// gate or by a conflict, and the error goes to the caller.
void Tfrm_main::PageControl1Change()
{
    db::Table &cards = m_archive->cards();
    if (!cards.isOpen())
        return;
    // What a control holds but writes only on leaving goes in first.
    m_dsAnagrafica->updateRecord();
    if (cards.isEditing())
        cards.post();
}

void Tfrm_main::BitBtn2Click()
{
    // The dialog is made elsewhere; without it, or when it is cancelled, the password stays as it
    // is.
    if (!m_frmPass2 || m_frmPass2->exec() != QDialog::Accepted)
        return;
    changePassword(
        {m_frmPass2->old_pass()->text(), m_frmPass2->pass1()->text(), m_frmPass2->pass2()->text()});
}

// Kept apart from the dialog, so the change can be run from given input. The gate's question comes
// first, before anything about the password is looked at.
void Tfrm_main::changePassword(const PasswordChangeInput &input)
{
    if (!archiveWritable())
        return;
    changeArchivePassword(*m_archive, m_startup.currentPassword, input, warningBox());
}

// Drops the time of day: 19/12/2026 15:42 becomes 19/12/2026 00:00, so card dates compare by day.
static QDateTime dayStamp(const QDateTime &now)
{
    return QDateTime(now.date(), QTime(0, 0));
}

void Tfrm_main::AnagraficaNewRecord(db::Table &table)
{
    // Filled in when the new card is begun, not when it is saved: a card begun before midnight and
    // saved after it keeps the earlier day here.
    table.setValue(archive::card::Scheda_creata, dayStamp(now()));
}

void Tfrm_main::AnagraficaBeforePost(db::Table &table)
{
    // Runs at each post, a new card's first one included, so a card that has been saved has a
    // modification date even if it was not changed later.
    table.setValue(archive::card::Scheda_modificata, dayStamp(now()));
}

void Tfrm_main::AnagraficaBeforeDelete(db::Table &)
{
    // Any reply but Yes throws Abort, which stops the delete and leaves the card.
    if (m_mymsg->askYesNo(u"   Confermi la cancellazione di questo cliente ?   "_s)
        != ui::MessageBox::Yes)
        throw core::Abort();
}

void Tfrm_main::AnagraficaCalcFields(db::Record &card)
{
    // The clock is passed as a function, so the time is read only if the selection needs it. The
    // result depends on m_printFlag as last set by setPrintSelection.
    card.setCalculated(archive::card::Stampa, m_printFlag(card, [this] { return now(); }));
}

bool Tfrm_main::AnagraficaFilterRecord(const db::Record &card)
{
    return m_search.accept(card);
}

} // namespace app
