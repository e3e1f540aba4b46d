/*
 * Shows the cards of one copy in a read-only grid, by opening the copy as an archive of its own.
 * The constructor connects the database, opens the card table and then binds the grid to it
 * through a data source. The buttons only set the dialog's result: the caller does the restore
 * after this window is gone. The destructor undoes the binding and the connection in reverse
 * order.
 */
#include "app/copyviewer.h"

#include "app/copiespanel.h"
#include "archive/archive.h"
#include "platform/db/table.h"
#include "platform/dbwidgets/datasource.h"
#include "platform/dbwidgets/dbgrid.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace app {

CopyViewer::CopyViewer(const archive::CopyEntry &copy, const QString &password,
                       core::ErrorSink &errors, QWidget *parent)
    : QDialog(parent), m_archive(new archive::Archive(this))
{
    setObjectName(u"frm_copia"_s);
    setWindowTitle(copy.isBackup ? u"Schede della copia di sicurezza (sola lettura)"_s
                                 : u"Schede della copia del %1 (sola lettura)"_s.arg(
                                     CopiesPanel::titleOf(copy)));
    db::Database &database = m_archive->database();
    // Path and password must be set before the connection, and the connection made before the
    // table opens. A failure here leaves the constructor by exception, before any widget is built,
    // and the archive goes as this dialog's child.
    database.setDatabase(copy.path);
    database.setDatabasePassword(password);
    database.connectArchive();
    db::Table &cards = m_archive->cards();
    cards.open();

    m_source = new dbw::DataSource(errors, &cards, this);
    m_grid = new dbw::DBGrid(this);
    m_grid->setObjectName(u"grid_copia"_s);
    m_grid->setAccessibleName(u"Schede della copia"_s);
    m_grid->setDataSource(m_source);
    m_grid->setReadOnly(true);
    m_grid->setAlternatingRows(true);
    m_grid->setDefaultRowHeight(17);
    m_grid->setTitleButtons(false);
    namespace c = archive::card;
    QVector<dbw::Column> columns;
    // Runs over the stored fields from the name onwards, so calculated fields get no column. The
    // name is 180 wide and the others 100.
    for (int field = c::Cognome_Nome; field < c::StoredFieldCount; ++field)
        columns.push_back(
            {field, archive::cardListTitle(field), field == c::Cognome_Nome ? 180 : 100});
    m_grid->setColumns(columns);

    auto *label = new QLabel(
        u"%1 schede, %2. Le schede si possono solo guardare: «Ripristina» fa di questa copia "
        u"l'archivio."_s.arg(QLocale(QLocale::Italian).toString(cards.recordCount()),
                             CopiesPanel::sizeText(copy.size)),
        this);
    label->setObjectName(u"lbl_copia"_s);
    label->setWordWrap(true);
    m_restore = new QPushButton(u"Ripristina"_s, this);
    m_restore->setObjectName(u"btn_ripristina"_s);
    m_restore->setAutoDefault(false);
    auto *close = new QPushButton(u"Chiudi"_s, this);
    close->setObjectName(u"btn_chiudi"_s);
    close->setDefault(true);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(label, 1);
    buttons->addWidget(m_restore);
    buttons->addWidget(close);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_grid, 1);
    layout->addLayout(buttons);
    // Accepting only closes the dialog; the caller reads the result as the wish to restore.
    connect(m_restore, &QPushButton::clicked, this, &QDialog::accept);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);

    // As large as the main window's designed size, never larger than the screen.
    QSize size(760, 480);
    // Nine tenths of the available area is the upper limit in each direction: 800 by 500 gives 720
    // by 450, while 1920 by 1080 leaves 760 by 480 untouched.
    if (const QScreen *screen = parent ? parent->screen() : QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size() * 9 / 10);
    resize(size);
}

CopyViewer::~CopyViewer()
{
    // The grid lets go of the table before it closes, and the table closes before the connection
    // drops. The child objects themselves are deleted later, by the base class.
    m_grid->setDataSource(nullptr);
    m_archive->closeTables();
    m_archive->database().disconnectArchive();
}

} // namespace app
