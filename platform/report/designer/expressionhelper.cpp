/*
 * Lets the user compose an expression in a text box from two trees, one of source fields and one
 * of functions, totals and variables. Each tree entry that can be inserted carries its text under
 * Qt::UserRole; a double click passes it to insert(), which edits the box. Every change of the box
 * runs check(), which compiles the text against the registry and writes the verdict below it. The
 * verdict only informs: OK closes the dialog either way, and the caller then reads expression().
 */
#include "platform/report/designer/expressionhelper.h"

#include "platform/core/error.h"
#include "platform/report/datasource.h"
#include "platform/report/expression.h"

#include <QBoxLayout>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QTreeWidget>

using namespace Qt::StringLiterals;

namespace report {

// The registry may be null; the field tree then stays empty while the functions are still offered.
// The pointer is kept for check(), so the registry has to outlive the dialog.
ExpressionHelper::ExpressionHelper(const DataSourceRegistry *registry, const DesignerHints &hints,
                                   const QString &start, QWidget *parent)
    : QDialog(parent), m_registry(registry)
{
    setObjectName(u"expressionHelper"_s);
    setWindowTitle(u"Componi un'espressione"_s);
    auto *layout = new QVBoxLayout(this);
    auto *caption = new QLabel(u"&Espressione:"_s);
    layout->addWidget(caption);
    m_edit = new QPlainTextEdit(start);
    m_edit->setObjectName(u"expressionText"_s);
    m_edit->setAccessibleName(u"Espressione"_s);
    // The label's key (Alt+E) goes to the box, and the "&" is not shown.
    caption->setBuddy(m_edit);
    m_edit->setMaximumHeight(70);
    layout->addWidget(m_edit);
    m_status = new QLabel;
    m_status->setObjectName(u"expressionStatus"_s);
    m_status->setWordWrap(true);
    layout->addWidget(m_status);

    auto *lists = new QHBoxLayout;
    m_fields = new QTreeWidget;
    m_fields->setObjectName(u"helperFields"_s);
    m_fields->setHeaderLabel(u"Campi"_s);
    m_fields->setAccessibleName(u"Campi"_s);
    if (registry) {
        // The two lists are read in parallel: names[i] must belong to sources[i], and there must
        // be at least as many names as sources.
        const QStringList names = registry->names();
        const std::vector<DataSource *> sources = registry->sources();
        for (std::size_t i = 0; i < sources.size(); ++i) {
            auto *top = new QTreeWidgetItem(m_fields, {names.at(qsizetype(i))});
            for (const QString &f : sources[i]->fieldNames()) {
                auto *leaf = new QTreeWidgetItem(top, {f});
                // The leaf shows the bare field name but carries the whole reference: field Campo
                // of source Anagrafica inserts "[Anagrafica.Campo]". The source's own top row gets
                // no such data, so a double click on it inserts nothing.
                leaf->setData(0, Qt::UserRole, u"[%1.%2]"_s.arg(sources[i]->name(), f));
            }
            top->setExpanded(i == 0);
        }
    }
    m_functions = new QTreeWidget;
    m_functions->setObjectName(u"helperFunctions"_s);
    m_functions->setHeaderLabel(u"Funzioni e variabili"_s);
    m_functions->setAccessibleName(u"Funzioni e variabili"_s);
    m_functions->setRootIsDecorated(true);
    auto *functions = new QTreeWidgetItem(m_functions, {u"Funzioni"_s});
    auto *totals = new QTreeWidgetItem(m_functions, {u"Totali"_s});
    auto *variables = new QTreeWidgetItem(m_functions, {u"Variabili"_s});
    // Groups 0 and 1 go to their own branch; any other number lands under the variables.
    for (const HelperEntry &e : helperEntries(hints)) {
        auto *item = new QTreeWidgetItem(e.group == 0   ? functions
                                         : e.group == 1 ? totals
                                                        : variables,
                                         {e.shown});
        item->setData(0, Qt::UserRole, e.insert);
        item->setData(0, Qt::UserRole + 1, e.help);
        item->setToolTip(0, e.help);
    }
    m_functions->expandAll();
    lists->addWidget(m_fields);
    lists->addWidget(m_functions);
    layout->addLayout(lists, 1);
    m_help = new QLabel(u"Doppio clic su un campo o una funzione per inserirlo."_s);
    m_help->setObjectName(u"helperHelp"_s);
    m_help->setWordWrap(true);
    // Keeps room for two lines, so a help text that wraps once does not push the lists above it.
    m_help->setMinimumHeight(fontMetrics().lineSpacing() * 2 + 4);
    layout->addWidget(m_help);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setText(u"OK"_s);
    buttons->button(QDialogButtonBox::Cancel)->setText(u"Annulla"_s);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    for (QTreeWidget *tree : {m_fields, m_functions}) {
        connect(tree, &QTreeWidget::itemDoubleClicked, this,
                [this](QTreeWidgetItem *item) { insert(item->data(0, Qt::UserRole).toString()); });
        // Fields and branch headings have no help text; moving to one of them leaves the last help
        // shown.
        connect(tree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *item) {
            if (item && !item->data(0, Qt::UserRole + 1).toString().isEmpty())
                m_help->setText(item->data(0, Qt::UserRole + 1).toString());
        });
    }
    // Connected after the box got its starting text, so nothing has checked that text yet; the
    // call to check() at the end does.
    connect(m_edit, &QPlainTextEdit::textChanged, this, &ExpressionHelper::check);
    resize(640, 480);
    check();
}

QString ExpressionHelper::expression() const
{
    return m_edit->toPlainText();
}

void ExpressionHelper::insert(const QString &text)
{
    if (text.isEmpty())
        return;
    // textCursor() gives a copy. Inserting through it replaces the selected text, if any, but the
    // box shows the new position only once setTextCursor() hands the copy back.
    QTextCursor cursor = m_edit->textCursor();
    cursor.insertText(text);
    const qsizetype open = text.indexOf(u'(');
    // Selects what stands between the first "(" and the final ")", ready to be typed over.
    // "MAIUSCOLO(testo)" has 16 characters and its "(" at 9: 6 steps left from the end reach the
    // "t", then 5 to the right select "testo". "CONTEGGIO()" leaves 11 - 9 = 2, nothing to select,
    // and the cursor stays behind the ")".
    if (open >= 0 && text.endsWith(u')') && text.size() - open > 2) {
        cursor.movePosition(QTextCursor::Left, QTextCursor::MoveAnchor,
                            int(text.size() - open - 1));
        cursor.movePosition(QTextCursor::Right, QTextCursor::KeepAnchor,
                            int(text.size() - open - 2));
    }
    m_edit->setTextCursor(cursor);
    m_edit->setFocus();
}

std::vector<ExpressionHelper::HelperEntry>
ExpressionHelper::helperEntries(const DesignerHints &hints)
{
    // A line of help, and after a colon its example when the hints give the field for it.
    const auto help = [](const QString &text, const QString &field, const QString &example) {
        // arg() fills every %1, so an example may name the field more than once, as the one for SE
        // does.
        return field.isEmpty() ? text : text + u": "_s + example.arg(field);
    };
    // The shown text is for reading and the insert text has to compile, so they can differ: SE
    // shows bare words but inserts 'sì' and 'no' in quotes.
    return {
        {0, u"SE(condizione; sì; no)"_s, u"SE(condizione; 'sì'; 'no')"_s,
         help(u"Il secondo valore se la condizione è vera, altrimenti il terzo"_s,
              hints.optionalField, u"SE(VUOTO(%1); '-'; %1)"_s)},
        {0, u"FORMATODATA(data; formato)"_s, u"FORMATODATA(OGGI; 'd MMMM yyyy')"_s,
         u"Una data scritta in italiano: 'dd/MM/yyyy' dà 05/03/2026, 'dddd d MMMM yyyy' "
         "giovedì 5 marzo 2026"_s},
        {0, u"MAIUSCOLO(testo)"_s, u"MAIUSCOLO(testo)"_s,
         help(u"Il testo in lettere maiuscole"_s, hints.upperCaseField, u"MAIUSCOLO(%1)"_s)},
        {0, u"MINUSCOLO(testo)"_s, u"MINUSCOLO(testo)"_s, u"Il testo in lettere minuscole"_s},
        {0, u"VUOTO(valore)"_s, u"VUOTO(valore)"_s,
         help(u"Vero se il valore è vuoto"_s, hints.presenceField,
              u"not VUOTO(%1) stampa solo "_s + hints.presenceMeaning)},
        {1, u"CONTEGGIO()"_s, u"CONTEGGIO()"_s,
         u"Quante schede sono state stampate: nel piede di gruppo quelle del gruppo, nel "
         "riepilogo tutte; CONTEGGIO(campo) conta quelle con il campo non vuoto"_s},
        {1, u"SOMMA(valore)"_s, u"SOMMA(valore)"_s,
         u"La somma dei valori delle schede stampate (del gruppo, nel piede di gruppo)"_s},
        {1, u"MINIMO(valore)"_s, u"MINIMO(valore)"_s,
         u"Il valore più piccolo tra le schede stampate: numeri, date o testi"_s},
        {1, u"MASSIMO(valore)"_s, u"MASSIMO(valore)"_s,
         u"Il valore più grande tra le schede stampate"_s},
        {1, u"MEDIA(valore)"_s, u"MEDIA(valore)"_s,
         u"La media dei valori numerici delle schede stampate"_s},
        {2, u"PAGINA"_s, u"PAGINA"_s, u"Il numero della pagina"_s},
        {2, u"PAGINE"_s, u"PAGINE"_s, u"Quante pagine ha la stampa: Pagina [PAGINA] di [PAGINE]"_s},
        {2, u"OGGI"_s, u"OGGI"_s, u"La data di oggi"_s},
        {2, u"ORA"_s, u"ORA"_s, u"L'ora attuale, ore e minuti"_s},
        {2, u"RIGA"_s, u"RIGA"_s, u"Il numero progressivo della scheda nella stampa"_s},
    };
}

void ExpressionHelper::check()
{
    Resolver resolver;
    resolver.registry = m_registry;
    // Trimmed only for the check; an empty box gets no verdict, neither right nor wrong.
    QString source = expression().trimmed();
    if (source.isEmpty()) {
        m_status->setText(QString());
        return;
    }
    // Compiling serves only to see whether it throws; the compiled expression is dropped and the
    // error's own text becomes the message.
    try {
        Expression::compile(source, resolver);
        m_status->setText(u"L'espressione è corretta."_s);
        m_status->setStyleSheet(u"color: #2e6b30"_s);
    } catch (const core::Error &e) {
        m_status->setText(e.text().trimmed());
        m_status->setStyleSheet(u"color: #a01010"_s);
    }
}

} // namespace report
