/*
 * Leads the user through adding the cards of a CSV or vCard file to the archive. The constructor
 * builds all the pages, and later steps fill them from m_source, the opened file, and from what
 * the user chose before. A CSV file passes through the settings and the columns, a vCard through
 * the categories; both meet at the check page, where buildPlan turns the choices into m_plan by
 * way of m_import. Choices about duplicates are stored in m_plan, and runImport writes a copy of
 * it before the result page can show.
 */
#include "cardsin/importwizard.h"

#include "platform/core/error.h"
#include "platform/db/table.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
namespace card = archive::card;

namespace cardsin {

namespace {

// Data rows in the preview, not counting the header line.
constexpr int PreviewRows = 20;

QTableWidget *newTable(const QString &name, const QStringList &titles, QWidget *parent)
{
    auto *t = new QTableWidget(0, int(titles.size()), parent);
    t->setObjectName(name);
    t->setHorizontalHeaderLabels(titles);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setSelectionMode(QAbstractItemView::NoSelection);
    t->verticalHeader()->setVisible(false);
    t->setWordWrap(true);
    return t;
}

// A combo box in a table cell, at its usual height in the middle of a tall row.
QComboBox *cellCombo(QTableWidget *table, int row, int column)
{
    // The table takes ownership of the holder and deletes it, with the box inside, when the row
    // goes or another widget is set in the cell.
    auto *holder = new QWidget(table);
    auto *layout = new QVBoxLayout(holder);
    layout->setContentsMargins(2, 0, 2, 0);
    auto *box = new QComboBox(holder);
    layout->addWidget(box, 0, Qt::AlignVCenter);
    table->setCellWidget(row, column, holder);
    return box;
}

QComboBox *comboAt(const QTableWidget *table, int row, int column)
{
    QWidget *holder = table->cellWidget(row, column);
    // The cell widget is the holder made by cellCombo, so the box has to be looked for among its
    // children. Null for a cell that has no widget; callers check for it.
    return holder ? holder->findChild<QComboBox *>() : nullptr;
}

QTableWidgetItem *item(const QString &text)
{
    auto *i = new QTableWidgetItem(text);
    i->setToolTip(text);
    return i;
}

// A card as the duplicates window shows it: name, phones, e-mail and town, one a line.
QString cardLines(const std::function<QString(int)> &field)
{
    // The field texts come through a callback so that a draft and a card of the archive are laid
    // out alike. Empty fields take no line: a card with only a name and an e-mail gives two.
    QStringList lines;
    for (int f : {int(card::Cognome_Nome), int(card::Indirizzo), int(card::Citta),
                  int(card::Telefono), int(card::Cellulare), int(card::Email)})
        if (const QString v = field(f); !v.isEmpty())
            lines << v;
    return lines.join(u'\n');
}

QString draftText(const CardDraft &d, int field)
{
    const QVariant &v = d.values[size_t(field)];
    // A date is shown without its time, day first: 5 March 2024 14:30 becomes 05/03/2024. Other
    // values use the plain text of the variant.
    if (v.metaType().id() == QMetaType::QDateTime)
        return v.toDateTime().date().toString(u"dd/MM/yyyy");
    return v.toString();
}

// The order is that of the combo box, and its first entry is the one openFile falls back on.
const QList<QPair<QString, QChar>> &separators()
{
    static const QList<QPair<QString, QChar>> list = {{u"Punto e virgola ( ; )"_s, u';'},
                                                      {u"Virgola ( , )"_s, u','},
                                                      {u"Tabulazione"_s, u'\t'},
                                                      {u"Barra verticale ( | )"_s, u'|'}};
    return list;
}

} // namespace

// database is kept for as long as the wizard lives, and showWarning is called without a test, so
// it must hold a function. All pages exist before the first one shows; openFile and buildPlan rely
// on this, as they use widgets of pages the user may not have visited.
ImportWizard::ImportWizard(db::Database &database, const QString &folder,
                           std::function<void(const QString &)> showWarning, QWidget *parent)
    : QWizard(parent), m_database(database), m_folder(folder), m_showWarning(std::move(showWarning))
{
    setObjectName(u"ImportaSchede"_s);
    setWindowTitle(u"Importa schede"_s);
    setWizardStyle(QWizard::ClassicStyle);
    // The last page comes after the cards are written, so it offers neither a way back nor a
    // cancel, only the button to close.
    setOption(QWizard::NoBackButtonOnLastPage);
    setOption(QWizard::NoCancelButtonOnLastPage);
    setButtonText(QWizard::NextButton, u"Avanti >"_s);
    setButtonText(QWizard::BackButton, u"< Indietro"_s);
    setButtonText(QWizard::CancelButton, u"Annulla"_s);
    setButtonText(QWizard::FinishButton, u"Chiudi"_s);
    setButtonText(QWizard::CommitButton, u"Importa"_s);
    setPage(FilePage, makeFilePage());
    setPage(SettingsPage, makeSettingsPage());
    setPage(ColumnsPage, makeColumnsPage());
    setPage(CategoriesPage, makeCategoriesPage());
    setPage(CheckPage, makeCheckPage());
    setPage(ResultPage, makeResultPage());
    setStartId(FilePage);
    resize(820, 600);
}

ImportWizard::~ImportWizard() = default;

int ImportWizard::nextId() const
{
    switch (currentId()) {
    case FilePage:
        // The file page is validated before the wizard moves on, so by then m_source is the file
        // just opened. The columns page makes sense only for CSV, and the categories page is
        // entered only for a vCard.
        return m_source && m_source->isVCard() ? CategoriesPage : SettingsPage;
    case SettingsPage:
        return ColumnsPage;
    case ColumnsPage:
    case CategoriesPage:
        return CheckPage;
    case CheckPage:
        return ResultPage;
    default:
        return -1;
    }
}

// A page whose validation and entry run our own code.
class WizardPage final : public QWizardPage
{
public:
    // Returning false keeps the wizard on the page; the function is expected to tell the user why.
    // Left empty, the page lets the user go on.
    std::function<bool()> validate;
    // Runs whenever Next leads to the page, not when Back returns to it. Changes made on an
    // earlier page are thus picked up, and choices survive a step back from the page after.
    std::function<void()> enter;
    bool validatePage() override { return validate ? validate() : true; }
    void initializePage() override
    {
        if (enter)
            enter();
    }
};

QWizardPage *ImportWizard::makeFilePage()
{
    auto *page = new WizardPage;
    page->setTitle(u"Il file da importare"_s);
    page->setSubTitle(u"Un foglio di calcolo salvato come CSV, o la rubrica di un telefono o di un "
                      u"programma di posta esportata come vCard (.vcf)."_s);
    auto *layout = new QVBoxLayout(page);
    auto *text = new QLabel(
        u"Le schede sono aggiunte all'archivio tutte insieme, dopo un controllo dei doppioni. "
        u"Il file scelto non viene modificato."_s,
        page);
    text->setWordWrap(true);
    layout->addWidget(text);
    auto *row = new QHBoxLayout;
    m_file = new QLineEdit(page);
    m_file->setObjectName(u"file"_s);
    m_file->setAccessibleName(u"File da importare"_s);
    auto *browse = new QPushButton(u"Sfoglia..."_s, page);
    browse->setObjectName(u"sfoglia"_s);
    // Return goes on to the next page, not into the file dialog again.
    browse->setAutoDefault(false);
    row->addWidget(m_file, 1);
    row->addWidget(browse);
    layout->addLayout(row);
    layout->addStretch(1);
    connect(browse, &QPushButton::clicked, this, [this] {
        // The dialog starts from the path already typed, or else from the folder given to the
        // constructor. Cancelling returns an empty path, which must not wipe out the text.
        const QString path = QFileDialog::getOpenFileName(
            this, u"Importa schede"_s, m_file->text().isEmpty() ? m_folder : m_file->text(),
            u"Elenchi di schede (*.csv *.txt *.vcf *.vcard);;Tutti i file (*)"_s);
        if (!path.isEmpty())
            m_file->setText(path);
    });
    // The file is opened when the user presses Next, so a typed path and one picked in the dialog
    // go the same way.
    page->validate = [this] { return openFile(); };
    return page;
}

// Opens the file named on the first page and shows its detected settings on the next. Returns
// false, after a warning, when the path is empty or the file can't be opened.
bool ImportWizard::openFile()
{
    const QString path = m_file->text().trimmed();
    if (path.isEmpty()) {
        m_showWarning(u"   Scegliere il file da importare.   "_s);
        return false;
    }
    // Going back and on again with the same path keeps m_source, and with it the settings the user
    // corrected; opening the file anew would bring back the detected ones. m_source is tested too,
    // because after a failed open m_openedPath still names the earlier file.
    if (m_source && path == m_openedPath)
        return true;
    try {
        m_source = CardFile::open(path);
        m_openedPath = path;
    } catch (const core::Error &e) {
        // When open throws, the assignment has not happened and m_source would still be the
        // previous file, under a path that is no longer the one shown.
        m_source.reset();
        m_showWarning(e.text());
        return false;
    }
    if (!m_source->isVCard()) {
        // Without the blockers each setter below would run applySettings, which reads all four
        // widgets and would push values left from the previous file into the new source.
        const QSignalBlocker a(m_encoding), b(m_separator), c(m_quote), d(m_header);
        for (int i = 0; i < m_encoding->count(); ++i) {
            const auto e = Encoding(m_encoding->itemData(i).toInt());
            // The label is built from the bare name each time, so that the "rilevata" mark of an
            // earlier file goes away.
            QString name = encodingName(e);
            if (e == m_source->detectedEncoding().encoding)
                name += m_source->detectedEncoding().byteOrderMark ? u" - rilevata, con BOM"_s
                                                                   : u" - rilevata"_s;
            m_encoding->setItemText(i, name);
        }
        m_encoding->setCurrentIndex(m_encoding->findData(int(m_source->encoding())));
        // findData gives -1 for a separator that is not in the list; the first entry is taken
        // then. Some entry must be current, because applySettings takes the first character of its
        // data.
        m_separator->setCurrentIndex(
            std::max(0, m_separator->findData(QString(m_source->settings().separator))));
        // The box stores "no quote" as an empty string, so a null QChar is turned into one here;
        // applySettings does the reverse.
        m_quote->setCurrentIndex(
            std::max(0, m_quote->findData(m_source->settings().quote.isNull()
                                              ? QString()
                                              : QString(m_source->settings().quote))));
        m_header->setChecked(m_source->settings().header);
    }
    return true;
}

QWizardPage *ImportWizard::makeSettingsPage()
{
    auto *page = new WizardPage;
    page->setTitle(u"Come è scritto il file"_s);
    page->setSubTitle(u"Le impostazioni rilevate; se le righe qui sotto non si leggono bene, "
                      u"cambiarle."_s);
    auto *layout = new QVBoxLayout(page);
    auto *form = new QFormLayout;
    m_encoding = new QComboBox(page);
    m_encoding->setObjectName(u"codifica"_s);
    for (Encoding e : {Encoding::Utf8, Encoding::Windows1252, Encoding::Utf16LE, Encoding::Utf16BE})
        m_encoding->addItem(encodingName(e), int(e));
    m_separator = new QComboBox(page);
    m_separator->setObjectName(u"separatore"_s);
    for (const auto &[name, c] : separators())
        m_separator->addItem(name, QString(c));
    m_quote = new QComboBox(page);
    m_quote->setObjectName(u"virgolette"_s);
    m_quote->addItem(u"Doppie ( \" )"_s, u"\""_s);
    m_quote->addItem(u"Semplici ( ' )"_s, u"'"_s);
    m_quote->addItem(u"Nessuna"_s, QString());
    m_header = new QCheckBox(u"La prima riga contiene i titoli delle colonne"_s, page);
    m_header->setObjectName(u"titoli"_s);
    form->addRow(u"Codifica dei caratteri:"_s, m_encoding);
    form->addRow(u"Separatore dei campi:"_s, m_separator);
    form->addRow(u"Virgolette dei testi:"_s, m_quote);
    form->addRow(QString(), m_header);
    layout->addLayout(form);
    m_settingsError = new QLabel(page);
    m_settingsError->setObjectName(u"errore_impostazioni"_s);
    m_settingsError->setWordWrap(true);
    m_settingsError->setStyleSheet(u"color: #a00000;"_s);
    m_settingsError->hide();
    layout->addWidget(m_settingsError);
    layout->addWidget(new QLabel(u"Le prime righe del file:"_s, page));
    m_preview = newTable(u"anteprima"_s, {}, page);
    m_preview->setWordWrap(false);
    m_preview->verticalHeader()->setDefaultSectionSize(m_preview->fontMetrics().height() + 6);
    layout->addWidget(m_preview, 1);
    // Connected only after the boxes are filled: the first addItem already changes the current
    // index and would call applySettings while the page is being built.
    for (QComboBox *box : {m_encoding, m_separator, m_quote})
        connect(box, &QComboBox::currentIndexChanged, this, [this] { applySettings(); });
    connect(m_header, &QCheckBox::toggled, this, [this] { applySettings(); });
    page->enter = [this] { applySettings(); };
    page->validate = [this] {
        // The visible label is itself the error state: applySettings hides it at the start and
        // shows it on failure. This works because the page is on screen when Next is pressed.
        if (m_settingsError->isVisible()) {
            m_showWarning(u"   "_s + m_settingsError->text() + u"   "_s);
            return false;
        }
        return true;
    };
    return page;
}

// Passes the four settings to m_source and shows the first records read with them. Runs on entry
// and at each change, so the preview and the error label follow the widgets. For a vCard, or with
// no file open, it does nothing.
void ImportWizard::applySettings()
{
    if (!m_source || m_source->isVCard())
        return;
    m_settingsError->hide();
    // Emptied before reading, so that a failure leaves no rows read with the former settings
    // beside the error.
    m_preview->clear();
    m_preview->setRowCount(0);
    m_preview->setColumnCount(0);
    try {
        m_source->setEncoding(Encoding(m_encoding->currentData().toInt()));
        CsvSettings s;
        s.separator = m_separator->currentData().toString().front();
        const QString q = m_quote->currentData().toString();
        s.quote = q.isEmpty() ? QChar() : q.front();
        s.header = m_header->isChecked();
        m_source->setSettings(s);
        // One record more than is shown, for the header: of 21 records the first becomes the
        // titles and 20 remain. Without a header the row count below cuts the 21st.
        QList<CsvRecord> records = m_source->records(PreviewRows + 1);
        QStringList titles;
        if (s.header && !records.isEmpty())
            titles = records.takeFirst().cells;
        qsizetype columns = titles.size();
        // Records may differ in length, so the widest one sets the number of columns. With two
        // titles and a record of four cells, the loop below adds "Colonna 3" and "Colonna 4".
        for (const CsvRecord &r : records)
            columns = std::max(columns, r.cells.size());
        m_preview->setColumnCount(int(columns));
        for (qsizetype c = titles.size(); c < columns; ++c)
            titles << u"Colonna %1"_s.arg(c + 1);
        m_preview->setHorizontalHeaderLabels(titles);
        m_preview->setRowCount(int(std::min<qsizetype>(records.size(), PreviewRows)));
        // A short record leaves its last cells without an item. simplified() turns line breaks
        // inside a cell into blanks, which keeps each record on one line.
        for (int r = 0; r < m_preview->rowCount(); ++r)
            for (qsizetype c = 0; c < records[r].cells.size(); ++c)
                m_preview->setItem(r, int(c), item(records[r].cells[c].simplified()));
        m_preview->resizeColumnsToContents();
        // One long text must not push the other columns out of sight.
        for (int c = 0; c < m_preview->columnCount(); ++c)
            m_preview->setColumnWidth(c, std::min(m_preview->columnWidth(c), 220));
    } catch (const core::Error &e) {
        // Kept on the page instead of in a message box, since this runs at each change of a
        // setting; the page's validate shows the same text if the user tries to go on.
        m_settingsError->setText(e.text().trimmed());
        m_settingsError->show();
    }
}

QWizardPage *ImportWizard::makeColumnsPage()
{
    auto *page = new WizardPage;
    page->setTitle(u"Le colonne e i campi della scheda"_s);
    page->setSubTitle(u"Per ogni colonna del file, il campo della scheda in cui va: proposto dai "
                      u"titoli, si può cambiare. CAP, città e provincia vanno insieme in «Città», "
                      u"come «80134 Napoli (NA)»."_s);
    auto *layout = new QVBoxLayout(page);
    m_columns = newTable(u"tabella_colonne"_s,
                         {u"Colonna del file"_s, u"Esempi"_s, u"Campo della scheda"_s}, page);
    m_columns->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    layout->addWidget(m_columns, 1);
    page->enter = [this] { fillColumns(); };
    return page;
}

// Makes one row for each column of the file, with its title, a few examples and the proposed
// field. The table is rebuilt at each entry, as other settings may have changed the columns.
void ImportWizard::fillColumns()
{
    m_columns->setRowCount(0);
    if (!m_source || m_source->isVCard())
        return;
    QList<CsvRecord> sample;
    QList<Target> targets;
    QStringList header;
    try {
        sample = m_source->records(41);
        header = m_source->header();
        targets = m_source->proposedTargets();
    } catch (const core::Error &) {
        return;
    }
    // The header is one of the 41 records and must not turn up among the examples, so 40 are left;
    // without a header all 41 serve.
    if (m_source->settings().header && !sample.isEmpty())
        sample.removeFirst();
    // Row c stands for column c of the file: buildPlan reads the boxes from top to bottom and
    // hands over the targets in that order.
    m_columns->setRowCount(int(targets.size()));
    for (int c = 0; c < m_columns->rowCount(); ++c) {
        const QString title = header.value(c).trimmed();
        m_columns->setItem(c, 0, item(title.isEmpty() ? u"Colonna %1"_s.arg(c + 1) : title));
        QStringList examples;
        // Up to four different values, each cut to 40 characters. They are compared after the cut,
        // so two long texts with the same beginning appear once. value(c) gives an empty text for
        // a record too short to have the column.
        for (const CsvRecord &r : std::as_const(sample))
            if (const QString v = r.cells.value(c).simplified();
                !v.isEmpty() && examples.size() < 4 && !examples.contains(v.left(40)))
                examples << v.left(40);
        m_columns->setItem(c, 1, item(examples.join(u"  ·  "_s)));
        QComboBox *box = cellCombo(m_columns, c, 2);
        box->setObjectName(u"campo_%1"_s.arg(c + 1));
        box->setAccessibleName(u"Campo della colonna %1"_s.arg(c + 1));
        for (Target t : allTargets())
            box->addItem(targetLabel(t), int(t));
        // The items carry the Target as a number, so the choice does not depend on the labels or
        // their order.
        box->setCurrentIndex(box->findData(int(targets[c])));
    }
    m_columns->resizeColumnToContents(0);
    m_columns->setColumnWidth(0, std::min(m_columns->columnWidth(0), 200));
    m_columns->setColumnWidth(2, 260);
}

QWizardPage *ImportWizard::makeCategoriesPage()
{
    auto *page = new WizardPage;
    page->setTitle(u"Le categorie dei contatti"_s);
    page->setSubTitle(
        u"Le categorie che le schede del file nominano, e la categoria della "
        u"scheda in cui vanno; quelle già presenti in una tabella sono proposte lì."_s);
    auto *layout = new QVBoxLayout(page);
    m_categories =
        newTable(u"tabella_categorie"_s, {u"Categoria nel file"_s, u"Schede"_s, u"Va in"_s}, page);
    m_categories->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    layout->addWidget(m_categories, 1);
    page->enter = [this] { fillCategories(); };
    return page;
}

// Lists the category names found in the drafts, how often each occurs and where it should go. It
// makes m_import if there is none yet, since only that can tell whether a name is already in one
// of the tables.
void ImportWizard::fillCategories()
{
    m_categories->setRowCount(0);
    if (!m_source)
        return;
    QList<CardDraft> drafts;
    try {
        drafts = m_source->drafts();
        if (!m_import)
            m_import = std::make_unique<CardImport>(m_database);
    } catch (const core::Error &e) {
        m_showWarning(e.text());
        return;
    }
    // The hash has no order of its own; names keeps the categories in the order in which the file
    // first mentions them.
    QStringList names;
    QHash<QString, int> counts;
    for (const CardDraft &d : std::as_const(drafts))
        for (const QString &c : d.categories) {
            if (!counts.contains(c))
                names << c;
            ++counts[c];
        }
    m_categories->setRowCount(int(names.size()));
    for (int r = 0; r < m_categories->rowCount(); ++r) {
        m_categories->setItem(r, 0, item(names[r]));
        m_categories->setItem(r, 1, item(QString::number(counts.value(names[r]))));
        QComboBox *box = cellCombo(m_categories, r, 2);
        box->setAccessibleName(u"Categoria della scheda per «%1»"_s.arg(names[r]));
        // buildPlan reads any negative number as "not imported", so -1 must not become the value
        // of a category.
        box->addItem(u"(non importare)"_s, -1);
        for (archive::Category c : archive::allCategories())
            box->addItem(c == archive::Category::Quirella ? u"Contatto"_s
                                                          : archive::categoryInfo(c).table,
                         int(c));
        // A name already in a table is proposed for that category. One that is unknown starts at
        // the first entry, so it is left out unless the user picks a place for it.
        const std::optional<archive::Category> there = m_import->categoryOf(names[r]);
        box->setCurrentIndex(there ? box->findData(int(*there)) : 0);
    }
    m_categories->setColumnWidth(1, 70);
    m_categories->setColumnWidth(2, 200);
}

QWizardPage *ImportWizard::makeCheckPage()
{
    auto *page = new WizardPage;
    page->setTitle(u"Doppioni e controllo"_s);
    page->setSubTitle(u"Le schede del file che somigliano a una scheda già presente, con quella "
                      u"accanto: per ognuna, saltarla, aggiungerla comunque o completare con i "
                      u"suoi dati i campi vuoti della scheda esistente."_s);
    // On a commit page the wizard shows the "Importa" button in place of "Avanti >", and Back
    // can't return to it once it is passed.
    page->setCommitPage(true);
    auto *layout = new QVBoxLayout(page);
    m_checkSummary = new QLabel(page);
    m_checkSummary->setObjectName(u"riepilogo"_s);
    m_checkSummary->setWordWrap(true);
    layout->addWidget(m_checkSummary);
    auto *all = new QHBoxLayout;
    all->addWidget(new QLabel(u"Per tutti i doppioni:"_s, page));
    const struct
    {
        const char16_t *text, *name;
        DuplicateChoice choice;
    } buttons[] = {{u"Salta", u"salta_tutti", DuplicateChoice::Skip},
                   {u"Aggiungi comunque", u"aggiungi_tutti", DuplicateChoice::Add},
                   {u"Completa l'esistente", u"completa_tutti", DuplicateChoice::Fill}};
    for (const auto &b : buttons) {
        auto *button = new QPushButton(QString::fromUtf16(b.text), page);
        button->setObjectName(QString::fromUtf16(b.name));
        button->setAutoDefault(false);
        // The choice is copied into the lambda: b and the array are gone by the time the button is
        // clicked.
        connect(button, &QPushButton::clicked, this, [this, c = b.choice] { chooseAll(c); });
        all->addWidget(button);
    }
    all->addStretch(1);
    layout->addLayout(all);
    m_duplicates =
        newTable(u"tabella_doppioni"_s,
                 {u"Riga"_s, u"Nel file"_s, u"Già presente"_s, u"Perché"_s, u"Scelta"_s}, page);
    m_duplicates->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    m_duplicates->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    layout->addWidget(m_duplicates, 3);
    auto *lower = new QHBoxLayout;
    auto *left = new QVBoxLayout;
    left->addWidget(new QLabel(u"Righe rifiutate:"_s, page));
    m_refused = new QListWidget(page);
    m_refused->setObjectName(u"righe_rifiutate"_s);
    left->addWidget(m_refused);
    auto *right = new QVBoxLayout;
    right->addWidget(new QLabel(u"Valori nuovi da aggiungere alle categorie:"_s, page));
    m_newValues = new QListWidget(page);
    m_newValues->setObjectName(u"valori_nuovi"_s);
    right->addWidget(m_newValues);
    lower->addLayout(left, 1);
    lower->addLayout(right, 1);
    layout->addLayout(lower, 1);
    // The plan is computed at each entry, because the columns or categories may have been changed
    // since the last one.
    page->enter = [this] {
        if (buildPlan())
            fillCheck();
    };
    // The write runs as the validation of this page, so the result page is reached only when
    // runImport has succeeded.
    page->validate = [this] { return runImport(); };
    return page;
}

// Gathers the choices from the column and category tables, reads the drafts and has m_import work
// out m_plan. The tables are the only place where those choices are kept, so their layout and item
// data are part of the contract. Returns false, after a warning when reading or planning threw, or
// silently when no file is open.
bool ImportWizard::buildPlan()
{
    // Cleared first, so that a failure below leaves an empty plan and not the one of an earlier
    // attempt.
    m_plan = {};
    if (!m_source)
        return false;
    try {
        QList<Target> targets;
        for (int c = 0; c < m_columns->rowCount(); ++c)
            if (QComboBox *box = comboAt(m_columns, c, 2))
                targets << Target(box->currentData().toInt());
        QHash<QString, std::optional<archive::Category>> categories;
        for (int r = 0; r < m_categories->rowCount(); ++r) {
            QComboBox *box = comboAt(m_categories, r, 2);
            const int c = box ? box->currentData().toInt() : -1;
            // A category not to be imported is still entered, with an empty optional, so the plan
            // can tell it from a name that was not listed. The key is the text shown in column 0,
            // which must stay exactly the name used in the drafts.
            categories.insert(m_categories->item(r, 0)->text(),
                              c < 0 ? std::nullopt
                                    : std::optional<archive::Category>(archive::Category(c)));
        }
        const QList<CardDraft> drafts = m_source->drafts(targets);
        // Made on first use and then kept; runImport drops it after a stopped or failed write, and
        // the next call here makes a new one.
        if (!m_import)
            m_import = std::make_unique<CardImport>(m_database);
        m_plan = m_import->plan(drafts, categories);
    } catch (const core::Error &e) {
        m_showWarning(e.text());
        return false;
    }
    return true;
}

void ImportWizard::fillCheck()
{
    const int cards = int(m_plan.cards.size());
    const int duplicates = int(m_plan.duplicates.size());
    // The plan's cards include the duplicates: 10 cards with 3 duplicates are shown as 7 to
    // import. The count does not follow the choices made below it.
    QStringList summary{u"Schede da importare: %1."_s.arg(cards - duplicates),
                        u"Doppioni: %1."_s.arg(duplicates)};
    if (!m_plan.refused.isEmpty())
        summary << u"Righe rifiutate: %1."_s.arg(m_plan.refused.size());
    if (m_plan.emptyRows > 0)
        summary << u"Righe vuote: %1."_s.arg(m_plan.emptyRows);
    if (m_plan.formulaTexts > 0)
        summary << u"Testi che cominciano come una formula, presi come testo: %1."_s.arg(
            m_plan.formulaTexts);
    m_checkSummary->setText(summary.join(u"  "_s));

    m_duplicates->setRowCount(duplicates);
    for (int r = 0; r < duplicates; ++r) {
        const Duplicate &d = m_plan.duplicates[r];
        // Duplicate refers to cards by their index in m_plan.cards, so that list must not be
        // reordered while the table is shown.
        const CardDraft &c = m_plan.cards[d.card];
        m_duplicates->setItem(r, 0, item(QString::number(c.line)));
        m_duplicates->setItem(r, 1, item(cardLines([&](int f) { return draftText(c, f); })));
        // A match is either a row of the archive or, when existingRow is negative, an earlier card
        // of the same file; the latter is introduced by its line so the user can find it.
        const QString existing =
            d.existingRow >= 0
                ? cardLines([&](int f) { return m_import->existingText(d.existingRow, f); })
                : u"Riga %1 del file:\n"_s.arg(m_plan.cards[d.earlierCard].line)
                      + cardLines([&](int f) { return draftText(m_plan.cards[d.earlierCard], f); });
        m_duplicates->setItem(r, 2, item(existing));
        m_duplicates->setItem(r, 3, item(d.why));
        QComboBox *box = cellCombo(m_duplicates, r, 4);
        box->setObjectName(u"scelta_%1"_s.arg(r + 1));
        box->setAccessibleName(u"Scelta per la riga %1 del file"_s.arg(c.line));
        box->addItem(u"Salta"_s, int(DuplicateChoice::Skip));
        box->addItem(u"Aggiungi comunque"_s, int(DuplicateChoice::Add));
        box->addItem(u"Completa l'esistente"_s, int(DuplicateChoice::Fill));
        box->setCurrentIndex(box->findData(int(d.choice)));
        // Connected after the proposed choice is set, so filling the table writes nothing back. r
        // is both the table row and the index in m_plan.duplicates: sorting the table or changing
        // the list would send a choice to the wrong card.
        connect(box, &QComboBox::currentIndexChanged, this, [this, r, box] {
            m_plan.duplicates[r].choice = DuplicateChoice(box->currentData().toInt());
        });
    }
    m_duplicates->setColumnWidth(0, 48);
    m_duplicates->setColumnWidth(3, 150);
    m_duplicates->setColumnWidth(4, 170);
    // Comes after the widths, because the height of wrapped text depends on them.
    m_duplicates->resizeRowsToContents();

    m_refused->clear();
    for (const Refusal &r : std::as_const(m_plan.refused))
        m_refused->addItem(u"Riga %1: %2"_s.arg(r.line).arg(r.reason));
    m_newValues->clear();
    for (archive::Category c : archive::allCategories()) {
        const QString table =
            c == archive::Category::Quirella ? u"Contatto"_s : archive::categoryInfo(c).table;
        for (const QString &v : m_plan.newCategoryValues[size_t(int(c))]) {
            // Both texts are put in by one arg call, so a value that contains "%2" stays as it is.
            // Giving the list as parent also adds the item to it.
            auto *i = new QListWidgetItem(u"%1: %2"_s.arg(table, v), m_newValues);
            // The shown text joins table and value and is not split again: runImport takes the
            // category and the value from these two roles.
            i->setData(Qt::UserRole, int(c));
            i->setData(Qt::UserRole + 1, v);
            i->setFlags(i->flags() | Qt::ItemIsUserCheckable);
            i->setCheckState(Qt::Checked);
        }
    }
}

void ImportWizard::chooseAll(DuplicateChoice choice)
{
    // Each box that changes stores its own choice through the connection made in fillCheck; a box
    // already at that choice sends no signal.
    for (int r = 0; r < m_duplicates->rowCount(); ++r)
        if (QComboBox *box = comboAt(m_duplicates, r, 4))
            box->setCurrentIndex(box->findData(int(choice)));
    m_plan.chooseForAll(choice);
}

// Writes the plan and prepares the result page. Returns true only after a completed write;
// otherwise the wizard stays on the check page.
bool ImportWizard::runImport()
{
    if (!m_import)
        return false;
    // A copy, so that dropping the unticked values does not take them out of m_plan, which still
    // matches the lists on screen.
    ImportPlan plan = m_plan;
    plan.newCategoryValues = {};
    for (int i = 0; i < m_newValues->count(); ++i) {
        const QListWidgetItem *it = m_newValues->item(i);
        if (it->checkState() == Qt::Checked)
            plan.newCategoryValues[size_t(it->data(Qt::UserRole).toInt())]
                << it->data(Qt::UserRole + 1).toString();
    }
    QProgressDialog progress(u"Importazione delle schede..."_s, u"Interrompi"_s, 0,
                             int(plan.cards.size()), this);
    progress.setWindowTitle(u"Importa schede"_s);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(300);
    try {
        // The callback is given the number of cards done, and its false return asks write to stop;
        // that arrives below as Stopped. Since the dialog is modal, setValue also handles waiting
        // events, which is how a click on "Interrompi" gets noticed during the loop.
        m_outcome = m_import->write(plan, QDate::currentDate(), [&](int done, int) {
            progress.setValue(done);
            return !progress.wasCanceled();
        });
    } catch (const CardImport::Stopped &) {
        // buildPlan makes a new CardImport only when there is none, so the old one has to go
        // first. The new plan replaces m_plan, and with it the choices and ticks made before the
        // stop.
        m_import.reset();
        m_showWarning(u"   Importazione interrotta: l'archivio è rimasto com'era.   "_s);
        buildPlan();
        fillCheck();
        return false;
    } catch (const core::Error &e) {
        m_import.reset();
        m_showWarning(
            core::withDetail(u"Le schede non sono state importate: l'archivio è rimasto com'era."_s,
                             e.text().trimmed()));
        return false;
    }
    progress.reset();
    m_imported = true;
    QStringList detail;
    // Refused lines come first, then the skipped cards with the reason that write gave for each.
    for (const Refusal &r : std::as_const(plan.refused))
        detail << u"Rifiutata la riga %1: %2"_s.arg(r.line).arg(r.reason);
    for (const QString &why : std::as_const(m_outcome.skippedWhy))
        detail << u"Saltata la "_s + why;
    m_result->setText(outcomeLines(m_outcome).join(u'\n'));
    m_resultDetail->setPlainText(detail.join(u'\n'));
    m_resultDetail->setVisible(!detail.isEmpty());
    // Sent once the write has succeeded and the result texts are in place, so a receiver may
    // reload the cards at once.
    emit cardsImported();
    return true;
}

// Builds the page empty; runImport fills in the counts and the details, and hides the details when
// there are none.
QWizardPage *ImportWizard::makeResultPage()
{
    auto *page = new WizardPage;
    page->setTitle(u"Importazione eseguita"_s);
    auto *layout = new QVBoxLayout(page);
    m_result = new QLabel(page);
    m_result->setObjectName(u"risultato"_s);
    QFont f = m_result->font();
    f.setPointSizeF(f.pointSizeF() * 1.15);
    m_result->setFont(f);
    // The label grows no taller than its text, which leaves the remaining height to the details.
    m_result->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    layout->addWidget(m_result);
    m_resultDetail = new QPlainTextEdit(page);
    m_resultDetail->setObjectName(u"dettaglio"_s);
    m_resultDetail->setReadOnly(true);
    layout->addWidget(m_resultDetail, 1);
    // Takes the room of the details when there are none: the counts stay at the top.
    layout->addStretch(0);
    return page;
}

} // namespace cardsin
