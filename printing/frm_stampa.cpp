/*
 * Builds a modal dialog in which the user narrows the cards by four categories and an
 * upcoming-only switch, and picks a layout file. The constructor places the widgets, then
 * fitToTexts() computes their geometry from what the texts need, and again after a change of style
 * or font. Each showing runs FormShow(), which refills the combos from the category tables and
 * reads the layouts folder, so the working folder must be set before. Print, letters and export
 * first copy the widgets into m_selection through BitBtn1Click() and then close with different
 * result codes; cancelling leaves m_selection as it was.
 */
#include "printing/frm_stampa.h"

#include "archive/archive.h"
#include "platform/db/table.h"
#include "platform/ui/accessible.h"

#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QStyle>

using namespace Qt::StringLiterals;

namespace {

// The first entry of each combo. It reaches m_selection as this very word, the one
// printLayoutToPdf() also passes for each category to select every card.
const QString &tutti()
{
    static const QString text = u"Tutti"_s;
    return text;
}

QLabel *label(QWidget *parent, const QString &name, const QString &text, int left, int top)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(name);
    l->adjustSize();
    l->move(left, top);
    return l;
}

} // namespace

Tfrm_stampa::Tfrm_stampa(archive::Archive &archive, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint
                          | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_archive(archive)
{
    ui::installAccessibility();
    setObjectName(u"frm_stampa"_s);
    setWindowTitle(u"Selezione"_s);
    setModal(true);
    // One row below the designed buttons holds "Lettere" and "Esporta".
    setFixedSize(268, 304);

    struct ComboSpec
    {
        const char16_t *label;
        const char16_t *labelText;
        const char16_t *combo;
        int top;
    };
    // The order fixes the indexes: the sel_ accessors read m_combos by number, and FormShow()
    // lists its categories in the same order. A row moved here has to move in both places.
    static constexpr ComboSpec combos[] = {
        {u"Label9", u"Tipologia", u"sel_tipologia", 8},
        {u"Label10", u"Gruppo", u"sel_gruppo", 32},
        {u"Label11", u"Zona", u"sel_zona", 56},
        {u"Label12", u"Contatto", u"sel_contatto", 80},
    };
    for (int i = 0; i < 4; ++i) {
        const ComboSpec &s = combos[i];
        QLabel *l =
            label(this, QString::fromUtf16(s.label), QString::fromUtf16(s.labelText), 8, s.top + 4);
        auto *combo = new QComboBox(this);
        // The label names the combo for screen readers (a combo's own name is its value).
        l->setBuddy(combo);
        combo->setObjectName(QString::fromUtf16(s.combo));
        combo->setGeometry(64, s.top, 197, 21);
        combo->setMaxVisibleItems(8);
        // With this entry in place, the first fillCombo() already finds a current text to keep.
        combo->addItem(tutti());
        m_combos[i] = combo;
        m_labels[i] = l;
    }

    m_rbTutti = new QRadioButton(u"Tutte le schede"_s, this);
    m_rbTutti->setObjectName(u"rb_tutti"_s);
    m_rbTutti->setGeometry(68, 104, 193, 21);
    // Both radio buttons have the dialog as parent, which makes them exclude each other; the code
    // reads only m_rbProx.
    m_rbTutti->setChecked(true);
    m_rbProx = new QRadioButton(u"Solo prossimi appuntamenti"_s, this);
    m_rbProx->setObjectName(u"rb_prox"_s);
    m_rbProx->setGeometry(68, 124, 193, 17);

    QLabel *layouts = label(this, u"Label1"_s, u"Tracciato"_s, 8, 148);
    m_labels[4] = layouts;
    m_scegli = new QListWidget(this);
    layouts->setBuddy(m_scegli);
    m_scegli->setAccessibleName(layouts->text()); // a list takes no label relation
    m_scegli->setObjectName(u"scegli"_s);
    m_scegli->setGeometry(64, 144, 197, 97);
    m_scegli->setSelectionMode(QAbstractItemView::SingleSelection);

    m_bitBtn2 =
        new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton), u"Annulla"_s, this);
    m_bitBtn2->setObjectName(u"BitBtn2"_s);
    m_bitBtn2->setGeometry(57, 244, 75, 25);
    // A push button in a dialog is otherwise auto-default and would take Enter while focused. With
    // this off, Enter goes to the default button "Stampa".
    m_bitBtn2->setAutoDefault(false);
    m_bitBtn1 =
        new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), u"Stampa"_s, this);
    m_bitBtn1->setObjectName(u"BitBtn1"_s);
    m_bitBtn1->setGeometry(135, 244, 75, 25);
    m_bitBtn1->setDefault(true);

    m_lettere = new QPushButton(QIcon(u":/icons/documento.svg"_s), u"Lettere..."_s, this);
    m_lettere->setObjectName(u"btn_lettere"_s);
    m_lettere->setToolTip(
        u"Un documento da un modello, con una pagina per ogni scheda selezionata"_s);
    m_lettere->setGeometry(57, 275, 75, 25);
    m_lettere->setAutoDefault(false);
    // The selection is stored before done(), so it is ready when exec() returns. LettersResult is
    // 3 and ExportResult 2, apart from QDialog's own 0 for rejected and 1 for accepted.
    connect(m_lettere, &QPushButton::clicked, this, [this] {
        BitBtn1Click();
        done(LettersResult);
    });
    m_esporta =
        new QPushButton(style()->standardIcon(QStyle::SP_DialogSaveButton), u"Esporta..."_s, this);
    m_esporta->setObjectName(u"btn_esporta"_s);
    m_esporta->setToolTip(
        u"Salva le schede selezionate in un foglio di calcolo o in una rubrica"_s);
    m_esporta->setGeometry(135, 275, 75, 25);
    m_esporta->setAutoDefault(false);
    // With a result other than 0 or 1, QDialog emits finished() but neither accepted() nor
    // rejected(); callers tell this case by the result code.
    connect(m_esporta, &QPushButton::clicked, this, [this] {
        BitBtn1Click();
        done(ExportResult);
    });

    // Esc and the close box reject the dialog as well.
    connect(m_bitBtn2, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_bitBtn1, &QPushButton::clicked, this, [this] {
        BitBtn1Click();
        accept();
    });
    // It runs last because it reads every widget created above.
    fitToTexts();
}

void Tfrm_stampa::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange)
        fitToTexts();
}

void Tfrm_stampa::fitToTexts()
{
    if (!m_lettere)
        return; // still being built
    // Each size is the designed one, or what the widget needs to show its text whole.
    const auto high = [](QWidget *w, int designed) {
        return std::max(designed, w->minimumSizeHint().height());
    };
    const auto wide = [](QWidget *w, int designed) {
        return std::max(designed, w->sizeHint().width());
    };
    // The widest label decides where the column of fields begins, so a larger font pushes all the
    // fields to the right together.
    int labels = 0;
    for (QLabel *l : m_labels) {
        l->adjustSize();
        labels = std::max(labels, l->width());
    }
    // Margin 8, the label and a gap of 6: labels 50 wide give the designed 64, labels 60 wide give
    // 74.
    const int left = std::max(64, 8 + labels + 6);
    const int radios = std::max(wide(m_rbTutti, 193), wide(m_rbProx, 193));
    // The radio buttons stand 4 further in than the combos. At the designed sizes both terms
    // agree: 64 + 197 and 64 + 4 + 193 are 261.
    const int right = std::max(left + 197, left + 4 + radios);
    const int comboHeight = high(m_combos[0], 21);
    // From here y runs down the dialog. At the designed heights it passes 8, 32, 56 and 80 for the
    // combos, 104 and 124 for the radio buttons, 144 for the list, 244 and 275 for the buttons,
    // and ends at 304, which are the constructor's own numbers. A change to a gap below should
    // keep the two in step.
    int y = 8;
    for (int i = 0; i < 4; ++i) {
        m_combos[i]->setGeometry(left, y, right - left, comboHeight);
        // The label is centred on its combo but stays at least 4 below its top: a combo 31 high
        // with a label 15 high gives 8.
        m_labels[i]->move(8, y + std::max(4, (comboHeight - m_labels[i]->height()) / 2));
        y += comboHeight + 3;
    }
    // Within this method the name means the height of this row and hides the function tutti().
    const int tutti = high(m_rbTutti, 21);
    m_rbTutti->setGeometry(left + 4, y, right - left - 4, tutti);
    y += tutti - 1;
    const int prox = high(m_rbProx, 17);
    m_rbProx->setGeometry(left + 4, y, right - left - 4, prox);
    y += prox + 3;
    m_labels[4]->move(8, y + 4);
    m_scegli->setGeometry(left, y, right - left, 97);
    y += 97 + 3;
    // All four buttons share the largest width and height needed, so the two rows stay aligned in
    // columns.
    int buttonWidth = 75, buttonHeight = 25;
    for (QPushButton *b : {m_bitBtn2, m_bitBtn1, m_lettere, m_esporta}) {
        buttonWidth = std::max(buttonWidth, b->sizeHint().width());
        buttonHeight = std::max(buttonHeight, b->minimumSizeHint().height());
    }
    const int width = std::max(268, right + 7);
    // The two columns of buttons sit where they were designed, centred as the design has them.
    const int first = std::max(8, (width - 2 * buttonWidth - 3) / 2);
    // At the designed width of 268 with buttons of 75, the first column is at (268 - 150 - 3) / 2
    // = 57 and the second at 57 + 75 + 3 = 135.
    const int second = first + buttonWidth + 3;
    m_bitBtn2->setGeometry(first, y, buttonWidth, buttonHeight);
    m_bitBtn1->setGeometry(second, y, buttonWidth, buttonHeight);
    y += buttonHeight + 6;
    m_lettere->setGeometry(first, y, buttonWidth, buttonHeight);
    m_esporta->setGeometry(second, y, buttonWidth, buttonHeight);
    y += buttonHeight + 4;
    setFixedSize(width, std::max(304, y));
}

Tfrm_stampa::~Tfrm_stampa() = default;

void Tfrm_stampa::showEvent(QShowEvent *event)
{
    // The lists are filled and the window is moved before the base class handles the event.
    FormShow();
    QDialog::showEvent(event);
}

void Tfrm_stampa::fillCombo(QComboBox *combo, db::Table &table)
{
    // The lists follow the category tables as they are now; the choice is kept by its name.
    const QString current = combo->currentText();
    // Clearing and refilling would otherwise emit a change signal for each passing state of the
    // combo.
    const QSignalBlocker blocker(combo);
    combo->clear();
    combo->addItem(tutti());
    // A category table that is not open leaves just "Tutti" to choose.
    if (table.isOpen()) {
        const int n = table.recordCount();
        for (int i = 0; i < n; ++i)
            combo->addItem(table.textAt(i, archive::categoryField::Valore));
    }
    // A name that was renamed or deleted since the last showing is not found, and the combo falls
    // back to "Tutti" at index 0. Upper and lower case count as different names.
    const int index = combo->findText(current, Qt::MatchExactly | Qt::MatchCaseSensitive);
    combo->setCurrentIndex(index >= 0 ? index : 0);
}

void Tfrm_stampa::FormShow()
{
    // Must match the order of the combos built in the constructor; the fourth, sel_contatto, is
    // filled from Category::Quirella.
    static constexpr archive::Category order[] = {
        archive::Category::Tipologia, archive::Category::Gruppo, archive::Category::Zona,
        archive::Category::Quirella};
    for (int i = 0; i < 4; ++i)
        fillCombo(m_combos[i], m_archive.category(order[i]));

    // The folder is read at every showing, so layouts saved meanwhile are offered at once.
    m_folder = QDir::cleanPath(m_workFolder + archive::files::Layouts.toString());
    m_scegli->clear();
    const QStringList files =
        QDir(m_folder).entryList({u"*.frf"_s}, QDir::Files, QDir::Name | QDir::IgnoreCase);
    m_scegli->addItems(files);
    // The first layout is selected at each showing, so an earlier choice of layout is not carried
    // over. With no file in the folder nothing is selected and layoutPath() returns an empty text.
    if (m_scegli->count() > 0)
        m_scegli->setCurrentRow(0);

    // The dialog is centred on the screen its parent is on, or on the primary one when it has no
    // parent.
    if (QScreen *s = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - QPoint(width() / 2, height() / 2));
}

void Tfrm_stampa::BitBtn1Click()
{
    m_selection.tipologia = sel_tipologia()->currentText();
    m_selection.gruppo = sel_gruppo()->currentText();
    m_selection.zona = sel_zona()->currentText();
    m_selection.contatto = sel_contatto()->currentText();
    m_selection.upcomingOnly = m_rbProx->isChecked();
}

QString Tfrm_stampa::layoutPath() const
{
    const QList<QListWidgetItem *> selected = m_scegli->selectedItems();
    if (selected.isEmpty())
        return {};
    // cleanPath() left m_folder without a trailing separator, so one is put in here.
    return m_folder + u'/' + selected.first()->text();
}

bool Tfrm_stampa::upcomingOnly() const
{
    // This is the button's present state; selection().upcomingOnly holds the state at the last
    // BitBtn1Click() and can differ after a cancel.
    return m_rbProx->isChecked();
}
