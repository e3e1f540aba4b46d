/*
 * Copies a page setup into input boxes and builds a new one from them on request. The constructor
 * fills the boxes and pageSetup() reads them back, so the setup passed in is never changed and a
 * cancelled dialog needs no undoing. Both sides rely on the same row and margin order.
 */
#include "platform/report/designer/pagesetupdialog.h"

#include "platform/report/designer/mmspinbox.h"
#include "platform/report/frfformat.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QPushButton>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace report {

PageSetupDialog::PageSetupDialog(const PageSetup &page, QWidget *parent) : QDialog(parent)
{
    setWindowTitle(u"Imposta pagina"_s);
    auto *form = new QFormLayout(this);
    setObjectName(u"pageSetup"_s);
    m_paper = new QComboBox;
    m_paper->setObjectName(u"pagePaper"_s);
    m_paper->addItems({u"A4 (210 × 297 mm)"_s, u"Letter (216 × 279 mm)"_s,
                       u"Personalizzato (stampanti di etichette)"_s});
    // The row number is the Paper value itself, here and in pageSetup(), so the rows must keep the
    // enum's order.
    m_paper->setCurrentIndex(int(page.paper));
    m_orientation = new QComboBox;
    m_orientation->addItems({u"Verticale"_s, u"Orizzontale"_s});
    m_orientation->setCurrentIndex(page.orientation == Orientation::Portrait ? 0 : 1);
    form->addRow(u"Formato"_s, m_paper);
    m_width = new MmSpinBox;
    m_width->setObjectName(u"pageWidth"_s);
    m_height = new MmSpinBox;
    m_height->setObjectName(u"pageHeight"_s);
    // The range comes before the values: setValue() clips to the range, and the default maximum of
    // 99.99 would cut a width of 210.
    for (MmSpinBox *b : {m_width, m_height})
        b->setRange(limits::kMinPaper, limits::kMaxPaper);
    m_width->setValue(page.customWidth);
    m_height->setValue(page.customHeight);
    form->addRow(u"Larghezza del foglio"_s, m_width);
    form->addRow(u"Altezza del foglio"_s, m_height);
    const auto custom = [this](int index) {
        m_width->setEnabled(index == int(Paper::Custom));
        m_height->setEnabled(index == int(Paper::Custom));
    };
    // The signal reports only later changes, so the first state is set by hand. Disabled boxes
    // keep their sizes, and pageSetup() returns them for A4 and Letter too.
    custom(m_paper->currentIndex());
    connect(m_paper, &QComboBox::currentIndexChanged, this, custom);
    form->addRow(u"Orientamento"_s, m_orientation);
    const QString labels[] = {u"Margine sinistro"_s, u"Margine superiore"_s, u"Margine destro"_s,
                              u"Margine inferiore"_s};
    // Left, top, right, bottom: pageSetup() reads m_margins by these same positions.
    const double values[] = {page.marginLeft, page.marginTop, page.marginRight, page.marginBottom};
    for (int i = 0; i < 4; ++i) {
        m_margins[i] = new MmSpinBox;
        m_margins[i]->setRange(0, 100);
        m_margins[i]->setValue(values[i]);
        form->addRow(labels[i], m_margins[i]);
    }
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setText(u"OK"_s);
    buttons->button(QDialogButtonBox::Cancel)->setText(u"Annulla"_s);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

PageSetup PageSetupDialog::pageSetup() const
{
    PageSetup page;
    // A combo box with no current row gives -1, which becomes row 0.
    page.paper = Paper(std::clamp(m_paper->currentIndex(), 0, int(Paper::Custom)));
    page.customWidth = m_width->value();
    page.customHeight = m_height->value();
    page.orientation =
        m_orientation->currentIndex() == 0 ? Orientation::Portrait : Orientation::Landscape;
    page.marginLeft = m_margins[0]->value();
    page.marginTop = m_margins[1]->value();
    page.marginRight = m_margins[2]->value();
    page.marginBottom = m_margins[3]->value();
    return page;
}

} // namespace report
