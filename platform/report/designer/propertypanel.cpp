/*
 * Shows the properties of what is selected in the designer and sends edits back to it. The stack
 * has three pages, for the page setup, an item and a band; refresh() picks one, remembers its
 * target in m_ref or m_band and fills the widgets from the document. An edit travels the other
 * way: the widget's signal reaches onItem() or onBand(), which changes a copy of the target and
 * gives it to the designer with an undo id. Filling the widgets sets off the same signals, so
 * m_refreshing is raised meanwhile to stop them from coming back as edits.
 */
#include "platform/report/designer/propertypanel.h"

#include "platform/report/datasource.h"
#include "platform/report/designer/expressionhelper.h"
#include "platform/report/designer/mmspinbox.h"
#include "platform/report/frfformat.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFontComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTextCursor>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace report {

PropertyPanel::PropertyPanel(Designer *designer, const DataSourceRegistry *registry,
                             QWidget *parent)
    : QStackedWidget(parent), m_d(designer), m_registry(registry)
{
    setObjectName(u"propertyPanel"_s);
    // The order of these calls fixes the page numbers that refresh() uses: 0 page, 1 item, 2 band.
    // setHints() has to follow them, since it writes to widgets they create.
    buildPage();
    buildItem();
    buildBand(registry);
    setHints({});
}

void PropertyPanel::setHints(const DesignerHints &hints)
{
    m_hints = hints;
    // Both helpers pass an empty hint through as an empty string, so a missing hint leaves the box
    // without a placeholder instead of showing "per esempio []".
    const auto example = [](const QString &text) {
        return text.isEmpty() ? QString() : u"per esempio "_s + text;
    };
    const auto field = [](const QString &name) {
        return name.isEmpty() ? QString() : u'[' + name + u']';
    };
    // With a text field hint of Nome the tip ends "[Nome] o Pagina [PAGINA] di [PAGINE]"; without
    // one only the page example remains.
    m_text->setToolTip(u"Testo; le espressioni tra parentesi quadre, per esempio "_s
                       + (hints.textField.isEmpty() ? QString() : field(hints.textField) + u" o "_s)
                       + u"Pagina [PAGINA] di [PAGINE]"_s);
    m_condition->setPlaceholderText(example(field(hints.conditionField)));
    m_group->setPlaceholderText(example(field(hints.groupField)));
    // No brackets here: the print order is a list of field names, not an expression.
    m_sort->setPlaceholderText(example(hints.sortFields));
}

void PropertyPanel::refresh()
{
    // This silences the signals of the stack itself, such as the change of page. The widgets
    // inside still emit theirs, which is why m_refreshing is needed as well.
    const QSignalBlocker block(this);
    m_refreshing = true;
    const auto items = m_d->selectedItems();
    const ReportDocument &doc = m_d->document();
    // Items win over a selected band. With several items selected the first one is shown, and it
    // is the one the edits of this panel are addressed to.
    if (!items.empty()) {
        m_ref = items.front();
        // The indices are used unchecked, so the selection must already match the document when
        // refresh() is called.
        fillItem(doc.bands[m_ref.band].items[m_ref.item]);
        setCurrentIndex(1);
    } else if (m_d->selectedBand() >= 0) {
        m_band = m_d->selectedBand();
        fillBand(doc.bands[m_band]);
        setCurrentIndex(2);
    } else {
        const PageSetup &p = doc.page;
        const QLocale italian(QLocale::Italian, QLocale::Italy);
        // The call with several arguments fills all markers in one pass, so the paper text, with
        // its own %1 and %2, has to be complete before it goes in.
        m_pageInfo->setText(u"%1 %2\nMargini: %3, %4, %5, %6 mm"_s.arg(
            p.paper == Paper::A4       ? u"A4"_s
            : p.paper == Paper::Letter ? u"Letter"_s
                                       : u"%1 × %2 mm"_s.arg(italian.toString(p.customWidth),
                                                             italian.toString(p.customHeight)),
            p.orientation == Orientation::Portrait ? u"verticale"_s : u"orizzontale"_s,
            QString::number(p.marginLeft), QString::number(p.marginTop),
            QString::number(p.marginRight), QString::number(p.marginBottom)));
        setCurrentIndex(0);
    }
    m_refreshing = false;
}

// The minimum is 0; a box for a value that can be negative has to lower it afterwards, as the
// item's position boxes do.
QDoubleSpinBox *PropertyPanel::mmBox(double max)
{
    auto *b = new MmSpinBox;
    b->setRange(0, max);
    return b;
}

// Puts the editor and an "fx" button in one row widget, which takes over the editor. The form then
// holds the row and not the editor, so it is the returned widget that must be used to show or hide
// the form row.
QWidget *PropertyPanel::withHelper(QWidget *editor, const QString &name, std::function<void()> open)
{
    auto *row = new QWidget;
    auto *l = new QHBoxLayout(row);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(editor, 1);
    auto *button = new QToolButton;
    button->setObjectName(name);
    button->setText(u"fx"_s);
    button->setToolTip(u"Componi un'espressione con i campi, le funzioni e le variabili"_s);
    button->setAccessibleName(u"Componi un'espressione"_s);
    l->addWidget(button, 0, Qt::AlignTop);
    // The callback is moved into the connection because it has to live as long as the button, well
    // after this function has returned.
    QObject::connect(button, &QToolButton::clicked, this,
                     [this, open = std::move(open)] { m_d->reported(open); });
    return row;
}

// No value means the dialog was cancelled, while an empty string means an empty expression was
// accepted. The condition and the group rely on the difference: the first leaves them alone, the
// second clears them.
std::optional<QString> PropertyPanel::askExpression(const QString &start)
{
    ExpressionHelper helper(m_registry, m_hints, start, this);
    if (helper.exec() != QDialog::Accepted)
        return std::nullopt;
    return helper.expression().trimmed();
}

QPushButton *PropertyPanel::colorButton(const QString &name)
{
    auto *b = new QPushButton;
    b->setObjectName(name);
    b->setMinimumWidth(60);
    return b;
}

// An invalid colour stands for none: the button says so and loses its style. Otherwise the text is
// chosen to contrast with the fill: #202020 has a lightness of 32, below 128, and gets white text.
void PropertyPanel::showColor(QPushButton *b, const QColor &c)
{
    b->setText(c.isValid() ? c.name() : u"nessuno"_s);
    b->setStyleSheet(c.isValid() ? u"background:%1; color:%2"_s.arg(
                         c.name(), c.lightness() < 128 ? u"white"_s : u"black"_s)
                                 : QString());
}

void PropertyPanel::buildPage()
{
    auto *w = new QWidget;
    auto *l = new QVBoxLayout(w);
    l->addWidget(new QLabel(u"<b>Pagina</b>"_s));
    m_pageInfo = new QLabel;
    l->addWidget(m_pageInfo);
    auto *setup = new QPushButton(u"Imposta pagina..."_s);
    l->addWidget(setup);
    l->addWidget(
        new QLabel(u"Selezionare una banda o un elemento\nper modificarne le proprietà."_s));
    l->addStretch();
    // The designer runs the whole dialog; the panel only starts it and shows the result at the
    // next refresh().
    QObject::connect(setup, &QPushButton::clicked, this,
                     [this] { m_d->reported([&] { m_d->pageSetupWithDialog(); }); });
    m_setupButton = setup;
    addWidget(w);
}

// The one way from an item widget to the document. The change function gets a copy of the item,
// and the designer receives the finished copy with the undo id and the description.
template<typename F> void PropertyPanel::onItem(F &&change, UndoId merge, const QString &what)
{
    if (m_refreshing)
        return;
    // m_ref dates from the last refresh(), and the document may have lost bands or items since; a
    // reference past the end drops the edit.
    const ReportDocument &doc = m_d->document();
    if (m_ref.band < 0 || m_ref.band >= int(doc.bands.size())
        || m_ref.item >= int(doc.bands[m_ref.band].items.size()))
        return;
    // The document is only read here. Changing a copy leaves the replacement of the real item, and
    // the undo that goes with it, to changeItem().
    Item item = doc.bands[m_ref.band].items[m_ref.item];
    change(item);
    m_d->reported([&] { m_d->changeItem(m_ref, item, what, merge); });
}

// Works as onItem() does, for the band in m_band and through changeBand().
template<typename F> void PropertyPanel::onBand(F &&change, UndoId merge, const QString &what)
{
    if (m_refreshing)
        return;
    const ReportDocument &doc = m_d->document();
    if (m_band < 0 || m_band >= int(doc.bands.size()))
        return;
    Band band = doc.bands[m_band];
    change(band);
    m_d->reported([&] { m_d->changeBand(m_band, band, what, merge); });
}

void PropertyPanel::buildItem()
{
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    auto *w = new QWidget;
    m_itemForm = new QFormLayout(w);
    m_itemTitle = new QLabel;
    m_itemForm->addRow(m_itemTitle);
    m_x = mmBox();
    // An item may start left of or above the origin. With the minimum of 0 from mmBox() a position
    // of -5 would be shown as 0.
    m_x->setMinimum(-2000);
    m_y = mmBox();
    m_y->setMinimum(-2000);
    m_w = mmBox();
    m_h = mmBox();
    m_x->setObjectName(u"propX"_s);
    m_y->setObjectName(u"propY"_s);
    m_w->setObjectName(u"propWidth"_s);
    m_h->setObjectName(u"propHeight"_s);
    m_itemForm->addRow(u"Sinistra"_s, m_x);
    m_itemForm->addRow(u"Alto"_s, m_y);
    m_itemForm->addRow(u"Larghezza"_s, m_w);
    m_itemForm->addRow(u"Altezza"_s, m_h);
    // Each box sets its own value only: the others keep the item's full precision.
    const std::pair<QDoubleSpinBox *, void (QRectF::*)(qreal)> geometry[] = {
        {m_x, &QRectF::moveLeft},
        {m_y, &QRectF::moveTop},
        {m_w, &QRectF::setWidth},
        {m_h, &QRectF::setHeight}};
    // The position setters move the rectangle and the size setters keep its corner. With left 10
    // and width 50, entering 20 for the left calls moveLeft() and the width stays 50; setLeft()
    // would have shrunk it to 40.
    for (const auto &[box, set] : geometry)
        QObject::connect(box, &QDoubleSpinBox::valueChanged, this, [this, set](double v) {
            onItem([&](Item &it) { (it.geometry.*set)(v); }, UndoId::ItemGeometry,
                   u"Posizione e dimensioni"_s);
        });

    m_text = new QPlainTextEdit;
    m_text->setObjectName(u"propText"_s);
    m_text->setMaximumHeight(90);
    m_text->setAccessibleName(u"Testo"_s);
    // The dialog starts empty, since the box mixes literal text with expressions and is not one
    // expression as a whole. An empty answer is ignored here, unlike for the condition and the
    // group, because there is nothing to insert.
    m_textRow = withHelper(m_text, u"helperText"_s, [this] {
        // Into the text at the cursor, in brackets: the rest stays literal; a new item's
        // placeholder word is replaced.
        if (const auto expression = askExpression(QString());
            expression && !expression->isEmpty()) {
            int cursor = m_text->textCursor().position();
            m_text->setPlainText(
                layoutedit::withExpression(m_text->toPlainText(), cursor, *expression));
            // setPlainText() puts the cursor back at the start, so it has to be placed again.
            // Storing the new text needs no extra step: the change sets off textChanged, whose
            // handler does it.
            QTextCursor c = m_text->textCursor();
            c.setPosition(cursor);
            m_text->setTextCursor(c);
        }
    });
    m_itemForm->addRow(u"Testo"_s, m_textRow);
    // Fires at each change while typing, and every time the whole text goes to the item under the
    // same undo id.
    QObject::connect(m_text, &QPlainTextEdit::textChanged, this, [this] {
        onItem([this](Item &it) { it.text = m_text->toPlainText(); }, UndoId::ItemText, u"Testo"_s);
    });

    m_font = new QFontComboBox;
    m_fontSize = new QDoubleSpinBox;
    m_fontSize->setRange(1, 400);
    m_fontSize->setSuffix(u" pt"_s);
    // Without keyboard tracking the value is reported when the entry is finished; otherwise typing
    // 12 would first set a size of 1.
    m_fontSize->setKeyboardTracking(false);
    m_fontSize->setLocale(QLocale(QLocale::Italian, QLocale::Italy));
    m_itemForm->addRow(u"Carattere"_s, m_font);
    m_itemForm->addRow(u"Dimensione"_s, m_fontSize);
    QObject::connect(m_font, &QFontComboBox::currentFontChanged, this, [this] {
        onItem([this](Item &it) { it.fontFamily = m_font->currentFont().family(); },
               UndoId::ItemFont, u"Carattere"_s);
    });
    QObject::connect(m_fontSize, &QDoubleSpinBox::valueChanged, this, [this] {
        onItem([this](Item &it) { it.fontSize = m_fontSize->value(); }, UndoId::ItemFont,
               u"Dimensione del carattere"_s);
    });

    auto *style = new QWidget;
    auto *sl = new QHBoxLayout(style);
    sl->setContentsMargins(0, 0, 0, 0);
    m_bold = new QCheckBox(u"Grassetto"_s);
    m_italic = new QCheckBox(u"Corsivo"_s);
    m_underline = new QCheckBox(u"Sottolineato"_s);
    sl->addWidget(m_bold);
    sl->addWidget(m_italic);
    sl->addWidget(m_underline);
    m_itemForm->addRow(u"Stile"_s, style);
    m_styleRow = style;
    // One handler serves the three boxes and writes all three flags. That is right only because
    // fillItem() has set every box from the item; during the filling, when some boxes still show
    // the previous item, m_refreshing keeps the mix from being stored.
    for (QCheckBox *c : {m_bold, m_italic, m_underline})
        QObject::connect(c, &QCheckBox::toggled, this, [this] {
            onItem(
                [this](Item &it) {
                    it.bold = m_bold->isChecked();
                    it.italic = m_italic->isChecked();
                    it.underline = m_underline->isChecked();
                },
                UndoId::ItemStyle, u"Stile del carattere"_s);
        });

    m_textColor = colorButton(u"propTextColor"_s);
    m_itemForm->addRow(u"Colore del testo"_s, m_textColor);
    QObject::connect(m_textColor, &QPushButton::clicked, this, [this] {
        pickColor(m_textColor, false, [](Item &it) -> QColor & { return it.textColor; });
    });

    m_align = new QComboBox;
    m_align->addItems({u"Sinistra"_s, u"Centro"_s, u"Destra"_s, u"Giustificato"_s});
    m_valign = new QComboBox;
    m_valign->addItems({u"In alto"_s, u"Al centro"_s, u"In basso"_s});
    m_itemForm->addRow(u"Allineamento"_s, m_align);
    m_itemForm->addRow(u"Verticale"_s, m_valign);
    // activated comes only from the user's choice, not from setCurrentIndex(), so filling the
    // panel does not reach this handler at all.
    for (QComboBox *c : {m_align, m_valign})
        QObject::connect(c, &QComboBox::activated, this, [this] {
            // Both tables follow the order of the rows added above, and fillItem() maps back to
            // the same numbers. A new or moved row means changing all three places.
            static const Qt::Alignment h[] = {Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignRight,
                                              Qt::AlignJustify};
            static const Qt::Alignment v[] = {Qt::AlignTop, Qt::AlignVCenter, Qt::AlignBottom};
            onItem(
                [this](Item &it) {
                    // Replaces the whole alignment: "Destra" with "Al centro" stores AlignRight |
                    // AlignVCenter, and no other flag the item had survives.
                    it.alignment = h[m_align->currentIndex()] | v[m_valign->currentIndex()];
                },
                UndoId::ItemAlignment, u"Allineamento"_s);
        });

    auto *flags = new QWidget;
    auto *fl = new QVBoxLayout(flags);
    fl->setContentsMargins(0, 0, 0, 0);
    m_wrap = new QCheckBox(u"A capo automatico"_s);
    m_grow = new QCheckBox(u"Si allunga con il testo"_s);
    m_grow->setObjectName(u"propGrow"_s);
    m_hide = new QCheckBox(u"Nascosto se vuoto"_s);
    fl->addWidget(m_wrap);
    fl->addWidget(m_grow);
    fl->addWidget(m_hide);
    m_itemForm->addRow(u"Testo"_s, flags);
    m_flagsRow = flags;
    for (QCheckBox *c : {m_wrap, m_grow, m_hide})
        QObject::connect(c, &QCheckBox::toggled, this, [this] {
            onItem(
                [this](Item &it) {
                    it.wordWrap = m_wrap->isChecked();
                    it.grow = m_grow->isChecked();
                    it.hideWhenEmpty = m_hide->isChecked();
                },
                UndoId::ItemTextFlags, u"Comportamento del testo"_s);
        });

    auto *frame = new QWidget;
    auto *frl = new QHBoxLayout(frame);
    frl->setContentsMargins(0, 0, 0, 0);
    const QString sides[] = {u"Sx"_s, u"Su"_s, u"Dx"_s, u"Giù"_s};
    const QString tips[] = {u"Sinistra"_s, u"Sopra"_s, u"Destra"_s, u"Sotto"_s};
    // The positions mean left, top, right, bottom in the labels, the tips, the handler below and
    // the sides in fillItem(); they have to stay in step.
    for (int i = 0; i < 4; ++i) {
        m_frame[i] = new QCheckBox(sides[i]);
        m_frame[i]->setToolTip(tips[i]);
        frl->addWidget(m_frame[i]);
        QObject::connect(m_frame[i], &QCheckBox::toggled, this, [this] {
            onItem(
                [this](Item &it) {
                    // The frame is rebuilt from the four boxes each time: with the first and the
                    // last checked it becomes FrameLeft | FrameBottom.
                    it.frame = (m_frame[0]->isChecked() ? FrameLeft : 0)
                               | (m_frame[1]->isChecked() ? FrameTop : 0)
                               | (m_frame[2]->isChecked() ? FrameRight : 0)
                               | (m_frame[3]->isChecked() ? FrameBottom : 0);
                },
                UndoId::ItemFrame, u"Cornice"_s);
        });
    }
    m_itemForm->addRow(u"Cornice"_s, frame);
    m_frameWidth = mmBox(20);
    m_frameWidth->setSingleStep(0.1);
    m_itemForm->addRow(u"Spessore cornice"_s, m_frameWidth);
    // Shares the undo id of the sides, so the designer sees both as changes of the frame.
    QObject::connect(m_frameWidth, &QDoubleSpinBox::valueChanged, this, [this] {
        onItem([this](Item &it) { it.frameWidth = m_frameWidth->value(); }, UndoId::ItemFrame,
               u"Cornice"_s);
    });
    m_frameColor = colorButton(u"propFrameColor"_s);
    m_itemForm->addRow(u"Colore cornice"_s, m_frameColor);
    QObject::connect(m_frameColor, &QPushButton::clicked, this, [this] {
        pickColor(m_frameColor, false, [](Item &it) -> QColor & { return it.frameColor; });
    });
    m_fill = colorButton(u"propBackground"_s);
    m_itemForm->addRow(u"Sfondo"_s, m_fill);
    QObject::connect(m_fill, &QPushButton::clicked, this, [this] {
        pickColor(m_fill, true, [](Item &it) -> QColor & { return it.background; });
    });
    m_lineWidth = mmBox(20);
    m_lineWidth->setSingleStep(0.1);
    m_itemForm->addRow(u"Spessore linea"_s, m_lineWidth);
    QObject::connect(m_lineWidth, &QDoubleSpinBox::valueChanged, this, [this] {
        onItem([this](Item &it) { it.lineWidth = m_lineWidth->value(); }, UndoId::ItemLine,
               u"Spessore della linea"_s);
    });
    m_lineColor = colorButton(u"propLineColor"_s);
    m_itemForm->addRow(u"Colore linea"_s, m_lineColor);
    QObject::connect(m_lineColor, &QPushButton::clicked, this, [this] {
        pickColor(m_lineColor, false, [](Item &it) -> QColor & { return it.lineColor; });
    });
    m_picture = new QPushButton(u"Carica immagine..."_s);
    m_itemForm->addRow(u"Immagine"_s, m_picture);
    QObject::connect(m_picture, &QPushButton::clicked, this,
                     [this] { m_d->reported([&] { m_d->loadPictureWithDialog(); }); });
    m_keepAspect = new QCheckBox(u"Mantieni le proporzioni"_s);
    m_itemForm->addRow(QString(), m_keepAspect);
    QObject::connect(m_keepAspect, &QCheckBox::toggled, this, [this] {
        onItem([this](Item &it) { it.keepAspect = m_keepAspect->isChecked(); }, UndoId::ItemPicture,
               u"Proporzioni dell'immagine"_s);
    });
    scroll->setWidget(w);
    addWidget(scroll);
}

// Asks for a colour and stores it in the item. The member function returns a reference to one
// colour of an item, so the same function reads the present colour and writes the chosen one.
// m_ref must point to an existing item, since it is used here before onItem() checks it.
template<typename Member>
void PropertyPanel::pickColor(QPushButton *button, bool allowNone, Member member)
{
    const ReportDocument &doc = m_d->document();
    // A copy, because the accessor takes an item it may change and the document is constant here.
    Item probe = doc.bands[m_ref.band].items[m_ref.item];
    // With no colour set, the dialog opens on white.
    const QColor start = member(probe).isValid() ? member(probe) : QColor(Qt::white);
    QColorDialog dialog(start, this);
    dialog.setWindowTitle(u"Scegli il colore"_s);
    // Stays invalid unless a colour is picked. After "No" that invalid colour is the answer
    // itself, a transparent background, while a cancel at either step returns before anything is
    // stored.
    QColor chosen;
    if (allowNone) {
        const auto answer = QMessageBox::question(
            this, u"Sfondo"_s, u"   Usare un colore di sfondo? (No: trasparente)   "_s,
            QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        if (answer == QMessageBox::Cancel)
            return;
        if (answer == QMessageBox::Yes) {
            if (dialog.exec() != QDialog::Accepted)
                return;
            chosen = dialog.selectedColor();
        }
    } else {
        if (dialog.exec() != QDialog::Accepted)
            return;
        chosen = dialog.selectedColor();
    }
    // The button is repainted at once with the choice, without waiting for a refresh().
    showColor(button, chosen);
    onItem([&](Item &it) { member(it) = chosen; }, UndoId::ItemColor, u"Colore"_s);
}

// Fills every widget, even those of rows that do not suit the type, and decides at the end which
// rows show. It has to run with m_refreshing raised, as refresh() does, because most of these
// setters emit the signals that store edits.
void PropertyPanel::fillItem(const Item &it)
{
    // Indexed by the item type, so the names must keep the order of ItemType.
    static const QString names[] = {u"Testo"_s, u"Linea"_s, u"Rettangolo"_s, u"Immagine"_s};
    m_itemTitle->setText(u"<b>%1</b>"_s.arg(names[int(it.type)]));
    // The box rounds to three decimals: 12.34567 shows as 12,346. Since nothing is stored while
    // filling, the item keeps its exact value until this box is edited.
    m_x->setValue(it.geometry.x());
    m_y->setValue(it.geometry.y());
    m_w->setValue(it.geometry.width());
    m_h->setValue(it.geometry.height());
    // Setting even the same text would send the cursor back to the start, which would disturb
    // typing when a refresh follows a keystroke.
    if (m_text->toPlainText() != it.text)
        m_text->setPlainText(it.text);
    m_font->setCurrentFont(QFont(it.fontFamily));
    m_fontSize->setValue(it.fontSize);
    m_bold->setChecked(it.bold);
    m_italic->setChecked(it.italic);
    m_underline->setChecked(it.underline);
    showColor(m_textColor, it.textColor);
    const Qt::Alignment h = it.alignment & Qt::AlignHorizontal_Mask;
    // Tests one flag after another, and an alignment with none of them counts as left. AlignRight
    // | AlignTop gives row 2 here and row 0 for the vertical box.
    m_align->setCurrentIndex(h & Qt::AlignHCenter   ? 1
                             : h & Qt::AlignRight   ? 2
                             : h & Qt::AlignJustify ? 3
                                                    : 0);
    const Qt::Alignment v = it.alignment & Qt::AlignVertical_Mask;
    m_valign->setCurrentIndex(v & Qt::AlignVCenter ? 1 : v & Qt::AlignBottom ? 2 : 0);
    m_wrap->setChecked(it.wordWrap);
    m_grow->setChecked(it.grow);
    m_hide->setChecked(it.hideWhenEmpty);
    const int sides[] = {FrameLeft, FrameTop, FrameRight, FrameBottom};
    for (int i = 0; i < 4; ++i)
        m_frame[i]->setChecked(it.frame & sides[i]);
    m_frameWidth->setValue(it.frameWidth);
    showColor(m_frameColor, it.frameColor);
    showColor(m_fill, it.background);
    m_lineWidth->setValue(it.lineWidth);
    showColor(m_lineColor, it.lineColor);
    m_keepAspect->setChecked(it.keepAspect);

    const bool text = it.type == ItemType::Text;
    const bool shape = it.type == ItemType::Line || it.type == ItemType::Rect;
    const bool picture = it.type == ItemType::Picture;
    // Rows are found by the widget that was added to the form, hence m_textRow and not the text
    // box inside it. The label of a row hides with it. Position, size and frame are not in these
    // lists and stay visible for every type.
    for (QWidget *wdg : std::initializer_list<QWidget *>{
             m_textRow, m_font, m_fontSize, m_styleRow, m_textColor, m_align, m_valign, m_flagsRow})
        m_itemForm->setRowVisible(wdg, text);
    for (QWidget *wdg : {static_cast<QWidget *>(m_lineWidth), static_cast<QWidget *>(m_lineColor)})
        m_itemForm->setRowVisible(wdg, shape);
    // A rectangle, a text and a picture can have a background; only a line has none.
    m_itemForm->setRowVisible(m_fill, it.type != ItemType::Line);
    m_itemForm->setRowVisible(m_picture, picture);
    m_itemForm->setRowVisible(m_keepAspect, picture);
}

void PropertyPanel::buildBand(const DataSourceRegistry *registry)
{
    auto *w = new QWidget;
    m_bandForm = new QFormLayout(w);
    m_bandTitle = new QLabel;
    m_bandForm->addRow(m_bandTitle);
    m_bandHeight = mmBox();
    m_bandHeight->setObjectName(u"propBandHeight"_s);
    m_bandForm->addRow(u"Altezza"_s, m_bandHeight);
    QObject::connect(m_bandHeight, &QDoubleSpinBox::valueChanged, this, [this] {
        onBand([this](Band &b) { b.height = m_bandHeight->value(); }, UndoId::BandHeight,
               u"Altezza della banda"_s);
    });
    m_source = new QComboBox;
    m_source->setObjectName(u"propDataSource"_s);
    // Editable, so a band can name a source that the registry does not list, or any source when
    // there is no registry. The empty first row stands for no source.
    m_source->setEditable(true);
    m_source->addItem(QString());
    if (registry)
        m_source->addItems(registry->names());
    m_bandForm->addRow(u"Sorgente dati"_s, m_source);
    // Follows the text and not the chosen row, so a typed name counts as much as one from the
    // list; it is stored without surrounding blanks.
    QObject::connect(m_source, &QComboBox::currentTextChanged, this, [this] {
        onBand([this](Band &b) { b.dataSource = m_source->currentText().trimmed(); },
               UndoId::BandSource, u"Sorgente dati"_s);
    });
    m_condition = new QLineEdit;
    m_condition->setObjectName(u"propCondition"_s);
    m_condition->setAccessibleName(u"Condizione di stampa"_s);
    m_conditionRow = withHelper(m_condition, u"helperCondition"_s, [this] {
        // An accepted empty expression passes this test and clears the condition.
        if (const auto expression = askExpression(m_condition->text())) {
            m_condition->setText(*expression);
            // setText() does not emit editingFinished, and that signal is what stores the
            // condition, so it is sent by hand.
            Q_EMIT m_condition->editingFinished();
        }
    });
    m_bandForm->addRow(u"Condizione di stampa"_s, m_conditionRow);
    // Stored on Enter or when the box loses focus, so a half-typed condition does not reach the
    // band.
    QObject::connect(m_condition, &QLineEdit::editingFinished, this, [this] {
        onBand([this](Band &b) { b.condition = m_condition->text(); }, UndoId::BandCondition,
               u"Condizione di stampa"_s);
    });
    m_columns = new QSpinBox;
    m_columns->setRange(1, limits::kMaxColumns);
    m_columns->setKeyboardTracking(false);
    m_bandForm->addRow(u"Colonne"_s, m_columns);
    m_gap = mmBox(500);
    m_bandForm->addRow(u"Spazio tra colonne"_s, m_gap);
    // The number of columns and the gap between them share one undo id.
    QObject::connect(m_columns, &QSpinBox::valueChanged, this, [this] {
        onBand([this](Band &b) { b.columns = m_columns->value(); }, UndoId::BandColumns,
               u"Colonne"_s);
    });
    m_firstLabel = new QSpinBox;
    m_firstLabel->setObjectName(u"propFirstLabel"_s);
    m_firstLabel->setRange(1, limits::kMaxFirstLabel);
    m_firstLabel->setKeyboardTracking(false);
    m_firstLabel->setToolTip(u"Su un foglio di etichette già usato in parte: le etichette prima "
                             "di questa restano bianche (contando per righe da sinistra)"_s);
    m_bandForm->addRow(u"Inizia dall'etichetta"_s, m_firstLabel);
    QObject::connect(m_firstLabel, &QSpinBox::valueChanged, this, [this] {
        onBand([this](Band &b) { b.firstLabel = m_firstLabel->value(); }, UndoId::BandFirstLabel,
               u"Prima etichetta"_s);
    });
    QObject::connect(m_gap, &QDoubleSpinBox::valueChanged, this, [this] {
        onBand([this](Band &b) { b.columnGap = m_gap->value(); }, UndoId::BandColumns,
               u"Spazio tra colonne"_s);
    });
    m_sort = new QLineEdit;
    m_sort->setObjectName(u"propSort"_s);
    m_sort->setToolTip(u"Ordine in cui la stampa legge le schede: campi separati da virgole, "
                       "ciascuno seguito se serve da DESC (decrescente). Vuoto: l'ordine "
                       "dell'elenco. Per i gruppi, prima i campi dei gruppi."_s);
    m_bandForm->addRow(u"Ordine di stampa"_s, m_sort);
    QObject::connect(m_sort, &QLineEdit::editingFinished, this, [this] {
        // onBand() makes the same checks, but only after the text has been parsed; this keeps the
        // parsing from running during a refresh or without a band.
        if (m_refreshing || m_band < 0 || m_band >= int(m_d->document().bands.size()))
            return;
        // The keys are parsed inside reported() and before onBand(), so text that makes the parser
        // throw is reported and leaves the band as it was.
        m_d->reported([&] {
            const std::vector<SortKey> keys = parseSortKeys(m_sort->text());
            onBand([&](Band &b) { b.sort = keys; }, UndoId::BandSort, u"Ordine di stampa"_s);
        });
    });
    m_group = new QLineEdit;
    m_group->setObjectName(u"propGroup"_s);
    m_group->setToolTip(u"Un gruppo nuovo comincia quando cambia il valore; un campo dei dati "
                        "principali va anche in testa al loro ordine di stampa"_s);
    m_group->setAccessibleName(u"Espressione del gruppo"_s);
    m_groupRow = withHelper(m_group, u"helperGroup"_s, [this] {
        if (const auto expression = askExpression(m_group->text())) {
            m_group->setText(*expression);
            Q_EMIT m_group->editingFinished();
        }
    });
    m_bandForm->addRow(u"Espressione del gruppo"_s, m_groupRow);
    QObject::connect(m_group, &QLineEdit::editingFinished, this, [this] {
        if (m_refreshing || m_band < 0 || m_band >= int(m_d->document().bands.size()))
            return;
        // Goes to a call of its own because onBand() can replace only the band shown, while a new
        // group may also concern the print order of the main data, as the tip above says.
        m_d->reported([&] { m_d->setGroupExpression(m_band, m_group->text()); });
    });
    m_newPage = new QCheckBox(u"Ogni gruppo su una pagina nuova"_s);
    m_bandForm->addRow(QString(), m_newPage);
    QObject::connect(m_newPage, &QCheckBox::toggled, this, [this] {
        onBand([this](Band &b) { b.startNewPage = m_newPage->isChecked(); }, UndoId::BandNewPage,
               u"Pagina nuova per gruppo"_s);
    });
    m_keep = new QCheckBox(u"Non dividere tra due pagine"_s);
    m_keep->setObjectName(u"propKeepTogether"_s);
    m_keep->setToolTip(u"Se non c'è più posto sulla pagina la banda passa intera alla "
                       "successiva, quando vi sta"_s);
    m_bandForm->addRow(QString(), m_keep);
    QObject::connect(m_keep, &QCheckBox::toggled, this, [this] {
        onBand([this](Band &b) { b.keepTogether = m_keep->isChecked(); }, UndoId::BandKeepTogether,
               u"Non dividere la banda"_s);
    });
    addWidget(w);
}

// The counterpart of fillItem() for bands: every widget is filled, whatever the band type, and the
// rows that do not apply are hidden at the end.
void PropertyPanel::fillBand(const Band &b)
{
    m_bandTitle->setText(u"<b>%1</b>"_s.arg(bandTypeTitle(b.type)));
    m_bandHeight->setValue(b.height);
    // Written only when it differs, so that a refresh set off by typing in the box does not
    // disturb the cursor.
    if (m_source->currentText() != b.dataSource)
        m_source->setCurrentText(b.dataSource);
    m_condition->setText(b.condition);
    m_columns->setValue(b.columns);
    m_gap->setValue(b.columnGap);
    m_group->setText(b.groupExpression);
    m_newPage->setChecked(b.startNewPage);
    m_sort->setText(sortKeysText(b.sort));
    m_firstLabel->setValue(b.firstLabel);
    m_keep->setChecked(b.keepTogether);
    // Source, condition, order and columns belong to master data; the group expression and the new
    // page belong to a group header. Height and keeping together are left out of the choice and
    // show for every band.
    const bool master = b.type == BandType::MasterData;
    const bool group = b.type == BandType::GroupHeader;
    for (QWidget *wdg :
         std::initializer_list<QWidget *>{m_source, m_conditionRow, m_sort, m_columns, m_gap})
        m_bandForm->setRowVisible(wdg, master);
    m_bandForm->setRowVisible(m_groupRow, group);
    // The first label makes sense only on a sheet with labels side by side: 3 columns show the
    // row, 1 column hides it. It is decided here, so a changed number of columns shows its effect
    // at the next refresh().
    m_bandForm->setRowVisible(m_firstLabel, master && b.columns > 1);
    m_bandForm->setRowVisible(m_newPage, group);
}

} // namespace report
