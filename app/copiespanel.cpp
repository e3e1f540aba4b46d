/*
 * Builds the group box that lists the archive's copies and passes the user's choices to its owner.
 * setCopies fills the list and keeps the same entries in m_copies, so a row number is also an
 * index there. current() turns the selected row back into an entry, which the buttons, the row
 * activation and updateButtons all use. The panel restores and saves nothing itself: it calls
 * onShow, onRestore and onRetention when the owner has set them. setRetention changes the two
 * number boxes without sounding onRetention.
 */
#include "app/copiespanel.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace app {

QString CopiesPanel::titleOf(const archive::CopyEntry &copy)
{
    if (copy.isBackup)
        return u"Copia di sicurezza"_s;
    // The file name supplies the sequence number that tells apart copies of one day: number 2 of
    // 19 December 2026 gives "19/12/2026 (2)". Number 1, or a name that does not parse, leaves the
    // date alone.
    const auto name = archive::copies::parseName(copy.fileName);
    QString title = copy.date.toString(u"dd/MM/yyyy"_s);
    if (name && name->number > 1)
        title += u" (%1)"_s.arg(name->number);
    return title;
}

// SI units count in thousands and the Italian locale writes a decimal comma, so 1500000 bytes
// become "1,5 MB".
QString CopiesPanel::sizeText(qint64 bytes)
{
    return QLocale(QLocale::Italian).formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

CopiesPanel::CopiesPanel(QWidget *parent) : QGroupBox(u"Copie dell'archivio"_s, parent)
{
    setObjectName(u"gb_copie"_s);
    m_list = new QTreeWidget(this);
    m_list->setObjectName(u"lista_copie"_s);
    m_list->setAccessibleName(u"Copie dell'archivio"_s);
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setAllColumnsShowFocus(true);
    m_list->setHeaderLabels({u"Copia"_s, u"Schede"_s, u"Dimensione"_s});
    m_list->header()->setStretchLastSection(false);
    m_list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_list->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_list->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    m_list->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    m_list->headerItem()->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);

    m_total = new QLabel(this);
    m_total->setObjectName(u"lbl_copie"_s);
    m_total->setWordWrap(true);

    m_show = new QPushButton(u"Mostra le schede"_s, this);
    m_show->setObjectName(u"btn_mostra"_s);
    m_show->setAutoDefault(false);
    m_restore = new QPushButton(u"Ripristina"_s, this);
    m_restore->setObjectName(u"btn_ripristina"_s);
    m_restore->setAutoDefault(false);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_show);
    buttons->addWidget(m_restore);

    m_days = new QSpinBox(this);
    m_days->setObjectName(u"spin_giorni"_s);
    // The lower limits differ: at least one day is kept, while zero weeks is allowed.
    // readRetention accepts the same ranges, so a value chosen here is accepted again at the next
    // start.
    m_days->setRange(1, archive::copies::Retention::MaxDays);
    m_days->setAccessibleName(u"Giorni di cui tenere le copie"_s);
    m_weeks = new QSpinBox(this);
    m_weeks->setObjectName(u"spin_settimane"_s);
    m_weeks->setRange(0, archive::copies::Retention::MaxWeeks);
    m_weeks->setAccessibleName(u"Settimane di cui tenere una copia"_s);
    auto *keepLabel = new QLabel(
        u"Copie datate da tenere: tutte quelle degli ultimi giorni e una per ognuna delle "
        u"ultime settimane:"_s,
        this);
    keepLabel->setWordWrap(true);
    auto *keep = new QHBoxLayout;
    keep->addWidget(m_days);
    keep->addWidget(new QLabel(u"giorni,"_s, this));
    keep->addWidget(m_weeks);
    keep->addWidget(new QLabel(u"settimane"_s, this));
    keep->addStretch();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(m_list, 1);
    layout->addWidget(m_total);
    layout->addLayout(buttons);
    layout->addSpacing(4);
    layout->addWidget(keepLabel);
    layout->addLayout(keep);

    connect(m_list, &QTreeWidget::currentItemChanged, this, [this] { updateButtons(); });
    // The callbacks are looked up when the signal arrives, so the owner may set them after
    // construction; until then a click does nothing.
    connect(m_list, &QTreeWidget::itemActivated, this, [this] {
        if (const auto copy = current(); copy && onShow)
            onShow(*copy);
    });
    connect(m_show, &QPushButton::clicked, this, [this] {
        if (const auto copy = current(); copy && onShow)
            onShow(*copy);
    });
    connect(m_restore, &QPushButton::clicked, this, [this] {
        if (const auto copy = current(); copy && onRestore)
            onRestore(*copy);
    });
    // A change in either box reports both values together, because the owner stores them as one
    // setting.
    for (QSpinBox *box : {m_days, m_weeks})
        connect(box, &QSpinBox::valueChanged, this, [this] {
            if (onRetention)
                onRetention(retention());
        });
    // A default Retention fills the boxes until the owner sends the stored one.
    setRetention({});
    updateButtons();
}

void CopiesPanel::setCopies(const QList<archive::CopyEntry> &copies, qint64 datedSize)
{
    // The selection is remembered by file name, and before m_copies changes: current() still pairs
    // the old rows with the old entries here.
    const QString chosen = current() ? current()->fileName : QString();
    // The new entries must be in place before rows are added, since setCurrentItem below fires
    // currentItemChanged, and updateButtons then reads m_copies through current().
    m_copies = copies;
    m_list->clear();
    int dated = 0;
    for (const archive::CopyEntry &c : copies) {
        auto *item = new QTreeWidgetItem(m_list);
        item->setText(0, titleOf(c));
        // A negative card count marks a copy that could not be read. It stays listed with "?" and
        // an explaining tooltip, and updateButtons disables both buttons for it.
        item->setText(1, c.cards >= 0 ? QLocale(QLocale::Italian).toString(c.cards) : u"?"_s);
        item->setText(2, sizeText(c.size));
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
        if (c.cards < 0)
            item->setToolTip(0, u"Non si apre con la password dell'archivio, o è danneggiata"_s);
        else
            item->setToolTip(0, c.fileName);
        if (c.fileName == chosen)
            m_list->setCurrentItem(item);
        // The backup is left out of this count: with one backup and three dated copies the label
        // says 3.
        dated += !c.isBackup;
    }
    // When the chosen copy is gone, or nothing was chosen, the first row is selected; an empty
    // list keeps no selection and both buttons go off.
    if (!m_list->currentItem() && m_list->topLevelItemCount() > 0)
        m_list->setCurrentItem(m_list->topLevelItem(0));
    m_total->setText(dated == 0 ? u"Nessuna copia datata nella cartella copie."_s
                                : u"Copie datate nella cartella copie: %1, in tutto %2."_s.arg(
                                    QString::number(dated), sizeText(datedSize)));
    updateButtons();
}

void CopiesPanel::setRetention(const archive::copies::Retention &retention)
{
    // Without the blockers each setValue would call onRetention, and the owner would save settings
    // that it has just read, the first time with one box still old.
    const QSignalBlocker days(m_days), weeks(m_weeks);
    m_days->setValue(retention.days);
    m_weeks->setValue(retention.weeks);
}

archive::copies::Retention CopiesPanel::retention() const
{
    return {m_days->value(), m_weeks->value()};
}

// Relies on the rows keeping the order of m_copies, so sorting in the tree would return the wrong
// copy. With no selection the row is -1 and the result is empty.
std::optional<archive::CopyEntry> CopiesPanel::current() const
{
    const int row = m_list->indexOfTopLevelItem(m_list->currentItem());
    if (row < 0 || row >= m_copies.size())
        return std::nullopt;
    return m_copies[row];
}

void CopiesPanel::updateButtons()
{
    const auto copy = current();
    m_show->setEnabled(copy && copy->cards >= 0);
    m_restore->setEnabled(copy && copy->cards >= 0);
}

} // namespace app
