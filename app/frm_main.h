#pragma once

#include "app/startup.h"
#include "app/upkeepwindow.h"
#include "archive/schema.h"
#include "cards/cardsearch.h"
#include "printing/printflag.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QMainWindow>

#include <functional>
#include <memory>

class QLabel;
class QStackedWidget;
class QWidget;

namespace archive {
class Archive;
struct CopyEntry;
} // namespace archive
namespace db {
class Record;
class Table;
} // namespace db
namespace ui {
class ButtonPanel;
class ErrorReport;
class GradientPanel;
class MessageBox;
} // namespace ui

namespace word {
class WordDocumentRunner;
}
namespace report {
class DataSourceRegistry;
class Report;
} // namespace report
namespace printing {
class ArchiveDataSources;
class ExportRun;
class PrintRun;
} // namespace printing
class Tfrm_stampa;
namespace dbw {
class DataSource;
class DBNavigator;
} // namespace dbw
namespace cards {
class CardPage;
class ConfigPage;
class ListPage;
} // namespace cards
namespace layout {
class FormStorage;
} // namespace layout

namespace core {
class Error;
}

namespace app {

struct PasswordChangeInput;

// The main window: header with toolbar and logo, three pages with hidden tabs, the card
// navigator. It owns every component: the archive and its tables, the message box, the error
// report, the layout store. Its constructor is the start-up handler.
class Tfrm_main final : public QMainWindow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Tfrm_main)

public:
    struct Options
    {
        // Shows the login dialog; empty for the real one.
        std::function<std::optional<QString>()> askPassword;
        // The clock for stamps and the print flag; empty for the system clock.
        std::function<QDateTime()> clock;
        // Records failures instead of showing them, and answers message boxes with this
        // reply instead of showing them (tests).
        bool quietErrors = false;
        int autoReply = 0;
        // The reader of Access files; empty for the one beside the program.
        QString jetReader;
    };

    Tfrm_main();
    explicit Tfrm_main(Options options, QWidget *parent = nullptr);
    ~Tfrm_main() override;

    // Whether the start-up asked the application to end.
    bool endRequested() const { return m_endRequested; }
    // Waits, the event loop turning without user input and a busy cursor showing, until the
    // check of this start's backup copy is over (starting it if it has not begun); at once when
    // there is none, or it is over. False when the check found the archive damaged.
    bool waitForCopyCheck();
    // The check found the archive damaged: nothing more is written to it in this run.
    bool archiveReadOnly() const { return m_archiveReadOnly; }
    QLabel *readOnlyNotice() const { return m_readOnlyNotice; }
    int loginResult() const { return m_startup.loginResult; }
    const QString &workFolder() const { return m_startup.workFolder; }
    const QString &currentPassword() const { return m_startup.currentPassword; }

    archive::Archive &archive() { return *m_archive; }
    ui::MessageBox &mymsg() { return *m_mymsg; }
    ui::ErrorReport &errorReport() { return *m_errorReport; }
    printing::PrintFlagRule &printSelection() { return m_printFlag; }
    cards::CardSearch &search() { return m_search; }
    QStackedWidget *PageControl1() const { return m_pages; }
    QWidget *tb_scheda() const { return m_tbScheda; }
    QWidget *tb_lista() const { return m_tbLista; }
    QWidget *tb_config() const { return m_tbConfig; }
    ui::ButtonPanel *toolbar() const { return m_toolbar; }
    ui::ButtonPanel *logo() const { return m_logoPanel; }
    dbw::DBNavigator *nav_anagrafica() const { return m_navigator; }
    dbw::DataSource *ds_anagrafica() const { return m_dsAnagrafica; }
    dbw::DataSource *dataSource(archive::Category category) const
    {
        return m_dsCategories[int(category)];
    }
    cards::CardPage *cardPage() const { return m_cardPage; }
    cards::ListPage *listPage() const { return m_listPage; }
    cards::ConfigPage *configPage() const { return m_configPage; }
    layout::FormStorage *FormStorage1() const { return m_formStorage; }

    QDateTime now() const;

    // Makes page the active one; when it was not, PageControl1Change follows.
    void showPage(QWidget *page);

    // Toolbar and logo handlers.
    void LMDButtonPanel2Buttons0Click();
    void LMDButtonPanel2Buttons1Click();
    void LMDButtonPanel2Buttons2Click();
    void LMDButtonPanel2Buttons3Click();
    void LMDButtonPanel2Buttons4Click();
    void LMDButtonPanel2Buttons5Click();
    void LMDButtonPanel1Buttons0Click();
    void PageControl1Change();

    // Configuration page: the password button asks with the dialog, then changes the password.
    void setPasswordDialog(class Tfrm_pass2 *dialog) { m_frmPass2 = dialog; }
    void BitBtn2Click();
    // "Importa schede..." on the configuration page: the import dialog, then the tables read
    // again.
    void btn_importaClick();
    // The change the dialog asks for, on the archive and the password in force; the outcome
    // shows in the message box.
    void changePassword(const PasswordChangeInput &input);

    // Configuration page: the copies the archive can be restored from.
    class CopiesPanel *copiesPanel() const { return m_copiesPanel; }
    void refreshCopies();
    // The copy's cards in a window of their own; its "Ripristina" restores it.
    void showCopy(const archive::CopyEntry &copy);
    // Asks, then makes the copy the archive, the current one kept as a dated copy first.
    void restoreCopy(const archive::CopyEntry &copy);
    // "Compatta archivio": the archive checked and rewritten without its free space, with the
    // progress window when it takes long; the outcome shows in the message box.
    void compactArchive();

    // Card table hooks.
    void AnagraficaNewRecord(db::Table &table);
    void AnagraficaBeforePost(db::Table &table);
    void AnagraficaBeforeDelete(db::Table &table);
    void AnagraficaCalcFields(db::Record &card);
    bool AnagraficaFilterRecord(const db::Record &card);

    // The print selection dialog is created after the main window; the print run needs it.
    void setPrintDialog(Tfrm_stampa *dialog);
    // Stores a confirmed print selection where the card table's print flag reads it.
    void setPrintSelection(const printing::PrintSelection &selection);
    report::Report &frReport1() { return *m_report; }
    word::WordDocumentRunner &wordRunner() { return *m_word; }

signals:
    void pageChanged(QWidget *page);

private:
    bool askAboutConflict(const core::Error &e);
    // The warning every part of the window that tells the user a refusal is given: a box.
    std::function<void(const QString &)> warningBox() const;
    void FormCreate();
    void buildHeader();
    void buildPages();
    void hookTables();
    void layoutHeader();
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

    Options m_options;
    // The upkeep's window, from the start-up until the main window shows.
    QPointer<UpkeepWindow> m_upkeepWindow;
    QElapsedTimer m_readClock;
    StartupState m_startup;
    bool m_endRequested = false;
    bool m_keepFolderAsItIs = false; // an Access file there was not converted
    // The check of the backup's copy, after the window is up; none when the start made none.
    std::unique_ptr<class CopyCheck> m_copyCheck;
    bool m_archiveReadOnly = false;
    QLabel *m_readOnlyNotice = nullptr;
    void copyChecked(CheckOutcome outcome);
    // Waits for the check; false, after telling the user, when the archive must not be written.
    bool archiveWritable();
    static QString readOnlyRefusal();

    ui::MessageBox *m_mymsg = nullptr;
    word::WordDocumentRunner *m_word = nullptr;
    std::unique_ptr<report::DataSourceRegistry> m_registry;
    std::unique_ptr<printing::ArchiveDataSources> m_reportSources;
    report::Report *m_report = nullptr;
    std::unique_ptr<printing::PrintRun> m_printRun;
    std::unique_ptr<printing::ExportRun> m_exportRun;
    ui::ErrorReport *m_errorReport = nullptr;
    archive::Archive *m_archive = nullptr;
    printing::PrintFlagRule m_printFlag;
    cards::CardSearch m_search;

    ui::GradientPanel *m_header = nullptr;
    ui::ButtonPanel *m_toolbar = nullptr;
    ui::ButtonPanel *m_logoPanel = nullptr;
    QStackedWidget *m_pages = nullptr;
    QWidget *m_tbScheda = nullptr;
    QWidget *m_tbLista = nullptr;
    QWidget *m_tbConfig = nullptr;
    dbw::DBNavigator *m_navigator = nullptr;
    dbw::DataSource *m_dsAnagrafica = nullptr;
    dbw::DataSource *m_dsCategories[4] = {};
    cards::CardPage *m_cardPage = nullptr;
    cards::ListPage *m_listPage = nullptr;
    cards::ConfigPage *m_configPage = nullptr;
    layout::FormStorage *m_formStorage = nullptr;
    class Tfrm_pass2 *m_frmPass2 = nullptr;
    class CopiesPanel *m_copiesPanel = nullptr;
};

// The maker's web address, shown as the logo's hint and opened by it.
QString makerWebAddress();
// "Quirella" and the version shown in the caption.
QString programCaption();

} // namespace app
