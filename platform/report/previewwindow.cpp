/*
 * Shows a report one page at a time and sends it to a printer or a PDF. It works from one of two
 * sources: a report already built, held in memory whole, or a paged one, asked for single pages
 * and laid out in slices by a timer. Navigation, zoom and resizing end in the same repaint, which
 * turns the page into an image and hands it, with its text, to the page widget. Long jobs on the
 * paged source run under a progress box that keeps events flowing; a shared busy flag keeps the
 * timer and the repaint from asking the source for pages meanwhile.
 */
#include "platform/report/previewwindow.h"

#include "platform/core/error.h"
#include "platform/core/errorsink.h"
#include "platform/report/printreport.h"
#include "platform/report/renderer.h"
#include "platform/ui/accessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressDialog>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStandardPaths>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace report {

// Paints one page from a cached image, with a shadow on a grey desk. For a screen reader it
// is named by its number and reads the page's lines.
class PageView final : public QWidget
{
public:
    explicit PageView(QWidget *parent) : QWidget(parent) { setObjectName(u"previewPage"_s); }

    // Repaints call this even when the page has not changed, as after a resize; returning early
    // then keeps a screen reader from announcing the same page again.
    void setReading(const QString &name, const QString &text)
    {
        if (name == m_name && text == m_text)
            return;
        m_name = name;
        m_text = text;
        // Both fields are set before the events go out, because a client may ask for the new name
        // and text while it handles them.
        if (QAccessible::isActive()) {
            QAccessibleEvent named(this, QAccessible::NameChanged);
            QAccessible::updateAccessibility(&named);
            QAccessibleEvent described(this, QAccessible::DescriptionChanged);
            QAccessible::updateAccessibility(&described);
        }
    }
    QString readingName() const { return m_name; }
    QString readingText() const { return m_text; }

    // The scroll area takes its extent from this fixed size: an image of 600 by 800 makes a widget
    // of 624 by 824. A null image, left by a failed rendering, shrinks it to a bare square of
    // desk.
    void setImage(QImage image)
    {
        m_image = std::move(image);
        setFixedSize(m_image.size() + QSize(2 * kDesk, 2 * kDesk));
        update();
    }

    // Pixels of desk on each side of the sheet. The fitting zooms subtract it twice, so both uses
    // must stay in step.
    static constexpr int kDesk = 12;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor(0x80, 0x80, 0x80));
        // The shadow goes first, 4 pixels right and down, so that the sheet covers all of it but
        // its right and bottom edges.
        p.fillRect(QRect(QPoint(kDesk + 4, kDesk + 4), m_image.size()), QColor(0x40, 0x40, 0x40));
        p.drawImage(QPoint(kDesk, kDesk), m_image);
    }

private:
    QImage m_image;
    QString m_name;
    QString m_text;
};

namespace {

// The cast in text() holds because the constructor accepts nothing but a PageView. Description and
// value give the same text, so a client that asks for either one gets the page's lines.
class PageViewAccessible final : public QAccessibleWidget
{
public:
    explicit PageViewAccessible(PageView *view) : QAccessibleWidget(view, QAccessible::Document) {}
    QString text(QAccessible::Text t) const override
    {
        const auto *view = static_cast<PageView *>(widget());
        switch (t) {
        case QAccessible::Name:
            return view->readingName();
        case QAccessible::Description:
        case QAccessible::Value:
            return view->readingText();
        default:
            return QAccessibleWidget::text(t);
        }
    }
};

// PageView has no Q_OBJECT, so Qt passes its class name as "QWidget"; the dynamic_cast then tells
// it from other widgets. Adding Q_OBJECT to it would make the name test fail. A null result lets
// Qt go on to its other ways of finding an interface.
QAccessibleInterface *pageViewFactory(const QString &className, QObject *object)
{
    if (className != u"QWidget")
        return nullptr;
    if (auto *view = dynamic_cast<PageView *>(object))
        return new PageViewAccessible(view);
    return nullptr;
}

// The texts of a page line by line, top to bottom, each line's pieces left to right.
QString pageText(const std::vector<Primitive> &primitives)
{
    std::vector<const Primitive *> texts;
    for (const Primitive &p : primitives)
        if (p.type() == ItemType::Text && !p.text.trimmed().isEmpty())
            texts.push_back(&p);
    // Tops are compared exactly here. A tolerance inside the comparison would not be transitive,
    // which a sort requires, so nearby tops are grouped afterwards.
    std::stable_sort(texts.begin(), texts.end(), [](const Primitive *a, const Primitive *b) {
        return a->rect.top() != b->rect.top() ? a->rect.top() < b->rect.top()
                                              : a->rect.left() < b->rect.left();
    });
    QStringList lines;
    QList<const Primitive *> line;
    const auto flush = [&] {
        // Pieces arrive by top, so one at the right with top 10.0 comes before one at the left
        // with top 10.4. Sorting the line again by left edge restores the reading order.
        std::sort(line.begin(), line.end(), [](const Primitive *a, const Primitive *b) {
            return a->rect.left() < b->rect.left();
        });
        QStringList pieces;
        for (const Primitive *p : std::as_const(line))
            pieces << p->text.simplified();
        if (!pieces.isEmpty())
            lines << pieces.join(u"  "_s);
        line.clear();
    };
    // Top of the first piece on the current line, not of the latest, so that a line cannot drift
    // downwards: with tops 10.0, 10.8 and 11.6 the third starts a new line, being 1.6 from the
    // first.
    double top = 0;
    for (const Primitive *p : texts) {
        // Pieces whose tops are within a millimetre stand on one line.
        if (!line.isEmpty() && p->rect.top() - top > 1.0)
            flush();
        if (line.isEmpty())
            top = p->rect.top();
        line << p;
    }
    // The last line has no later piece to end it. On a page without text this adds nothing.
    flush();
    return lines.join(u'\n');
}

// Each value becomes a zoom entry with the number as its item data, and setZoom() finds it by that
// data, so the list can change without touching the lookup.
const int kPercents[] = {25, 50, 75, 100, 150, 200, 300};

} // namespace

// Runs a step of the preview; whatever it throws goes to the window's sink and nothing
// crosses the event loop. Running out of memory gets a text of its own.
template<class F> bool PreviewWindow::reported(F &&body) noexcept
{
    // The inner try turns the allocation failure into a core::Error before the guard sees it.
    // Callers take true to mean that the body ran to its end.
    return core::guard(m_errors, [&] {
        try {
            body();
        } catch (const std::bad_alloc &) {
            throw core::Error(core::ErrorCode::Generic,
                              u"   Memoria insufficiente per preparare la stampa.   "_s);
        }
    });
}

// An empty report gets one blank page before setUp() runs, so that the last page index is never
// below 0, which the clamp in setCurrentPage() needs.
PreviewWindow::PreviewWindow(BuiltReport report, const QString &title, core::ErrorSink &errors,
                             QWidget *parent)
    : QDialog(parent), m_report(std::move(report)), m_title(title), m_errors(errors)
{
    if (m_report.pages.empty())
        m_report.pages.emplace_back();
    setUp();
}

// The report must not be null. From here on a set m_paged is what tells the two modes apart;
// m_report then carries only the page size, and its page list stays empty.
PreviewWindow::PreviewWindow(std::unique_ptr<PagedReport> report, const QString &title,
                             core::ErrorSink &errors, QWidget *parent)
    : QDialog(parent), m_paged(std::move(report)), m_title(title), m_errors(errors)
{
    m_report.pageSize = m_paged->pageSize();
    setUp();
    if (!m_paged->isComplete()) {
        // A little at a time on the event loop, so that the window answers meanwhile.
        m_more = new QTimer(this);
        // A zero interval fires whenever the event loop has handled its pending events, so input
        // and painting get their turn between slices.
        m_more->setInterval(0);
        m_countShown.start();
        connect(m_more, &QTimer::timeout, this, &PreviewWindow::layOutMore);
        m_more->start();
    }
}

// The constructors call this once the source is in place, since the page count and the first
// picture are read from it here.
void PreviewWindow::setUp()
{
    ui::installAccessibility();
    // A static initialiser runs once per process, so later windows do not register the factory
    // again.
    static const bool installed = [] {
        QAccessible::installFactory(pageViewFactory);
        return true;
    }();
    Q_UNUSED(installed);
    setObjectName(u"previewWindow"_s);
    setWindowTitle(m_title.isEmpty() ? u"Anteprima di stampa"_s : m_title);
    setModal(true);
    setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);
    setSizeGripEnabled(true);

    auto *toolbar = new QToolBar(this);
    toolbar->setObjectName(u"previewToolbar"_s);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_toolbar = toolbar;
    // The tooltip drops the dots and adds the key in brackets. It must carry the command's name,
    // because fitToolbar() may leave only the icon visible.
    const auto add = [&](const QString &text, QStyle::StandardPixmap icon, const QKeySequence &key,
                         const QString &name) {
        QAction *a = toolbar->addAction(style()->standardIcon(icon), text);
        a->setObjectName(name);
        QString hint = text;
        hint.remove(u"..."_s);
        if (!key.isEmpty()) {
            a->setShortcut(key);
            hint += u" (%1)"_s.arg(ui::keyName(key));
        }
        a->setToolTip(hint);
        // Reached by Tab as well: a keyboard user gets to every command of the window.
        if (QWidget *button = toolbar->widgetForAction(a))
            button->setFocusPolicy(Qt::TabFocus);
        return a;
    };
    m_first = add(u"Prima"_s, QStyle::SP_MediaSkipBackward, QKeySequence(Qt::CTRL | Qt::Key_Home),
                  u"firstPage"_s);
    m_previous = add(u"Precedente"_s, QStyle::SP_MediaSeekBackward, QKeySequence(Qt::Key_PageUp),
                     u"previousPage"_s);
    m_pageBox = new QSpinBox(toolbar);
    m_pageBox->setObjectName(u"pageNumber"_s);
    m_pageBox->setRange(1, std::max(1, pageCount()));
    m_pageBox->setToolTip(u"Pagina"_s);
    m_pageBox->setAccessibleName(u"Numero di pagina"_s);
    auto *pageCaption = new QLabel(u" Pagina "_s, toolbar);
    pageCaption->setBuddy(m_pageBox);
    toolbar->addWidget(pageCaption);
    toolbar->addWidget(m_pageBox);
    m_pageLabel = new QLabel(toolbar);
    m_pageLabel->setObjectName(u"pageCount"_s);
    toolbar->addWidget(m_pageLabel);
    m_next = add(u"Successiva"_s, QStyle::SP_MediaSeekForward, QKeySequence(Qt::Key_PageDown),
                 u"nextPage"_s);
    m_last = add(u"Ultima"_s, QStyle::SP_MediaSkipForward, QKeySequence(Qt::CTRL | Qt::Key_End),
                 u"lastPage"_s);
    toolbar->addSeparator();
    toolbar->addWidget(new QLabel(u" Zoom "_s, toolbar));
    m_zoomBox = new QComboBox(toolbar);
    m_zoomBox->setObjectName(u"zoom"_s);
    m_zoomBox->setAccessibleName(u"Zoom"_s);
    // These two entries must stay at indexes 0 and 1: setZoom() and zoomChosen() know them by
    // position, the percentages by their data.
    m_zoomBox->addItem(u"Pagina intera"_s);
    m_zoomBox->addItem(u"Larghezza pagina"_s);
    for (int percent : kPercents)
        m_zoomBox->addItem(u"%1%"_s.arg(percent), percent);
    toolbar->addWidget(m_zoomBox);
    toolbar->addSeparator();
    QAction *print =
        add(u"Stampa..."_s, QStyle::SP_DialogOkButton, QKeySequence::Print, u"print"_s);
    QAction *pdf = add(u"Esporta PDF..."_s, QStyle::SP_DialogSaveButton,
                       QKeySequence(Qt::CTRL | Qt::Key_E), u"exportPdf"_s);
    toolbar->addSeparator();
    QAction *close =
        add(u"Chiudi"_s, QStyle::SP_DialogCloseButton, QKeySequence(), u"closePreview"_s);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(u"previewScroll"_s);
    m_scroll->setAlignment(Qt::AlignCenter);
    m_scroll->setBackgroundRole(QPalette::Dark);
    m_view = new PageView(m_scroll);
    m_scroll->setWidget(m_view);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(toolbar);
    layout->addWidget(m_scroll, 1);

    connect(m_first, &QAction::triggered, this, [this] { setCurrentPage(0); });
    connect(m_previous, &QAction::triggered, this, [this] { setCurrentPage(m_page - 1); });
    connect(m_next, &QAction::triggered, this, [this] { setCurrentPage(m_page + 1); });
    connect(m_last, &QAction::triggered, this, [this] { setCurrentPage(pageCount() - 1); });
    // This signal also fires when the value is set from code, so updatePage() blocks the box's
    // signals while it writes the number.
    connect(m_pageBox, &QSpinBox::valueChanged, this, [this](int v) { setCurrentPage(v - 1); });
    // The activated signal comes from the user's choice alone, so setZoom() can move the box's
    // index without being called back.
    connect(m_zoomBox, &QComboBox::activated, this, &PreviewWindow::zoomChosen);
    connect(print, &QAction::triggered, this, &PreviewWindow::print);
    connect(pdf, &QAction::triggered, this, &PreviewWindow::exportWithDialog);
    connect(close, &QAction::triggered, this, &QDialog::accept);

    // The page area starts with the focus, so that the page keys reach the window's actions;
    // Tab still goes to the page number and the zoom.
    m_scroll->setFocusPolicy(Qt::StrongFocus);
    // Focus given to the window itself lands on the page area too.
    setFocusProxy(m_scroll);

    resize(900, 700); // the size it returns to from maximised
    setWindowState(Qt::WindowMaximized);
    updateCount();
    updatePage();
}

PreviewWindow::~PreviewWindow() = default;

// A paged report may have no page yet; counting at least 1 keeps the page range valid. Until the
// layout is complete the number can grow between two calls, so it should not be cached.
int PreviewWindow::pageCount() const
{
    return m_paged ? std::max(1, m_paged->pageCount()) : int(m_report.pages.size());
}

bool PreviewWindow::isComplete() const
{
    return !m_paged || m_paged->isComplete();
}

QString PreviewWindow::documentName() const
{
    if (!m_documentName.isEmpty())
        return m_documentName;
    return m_title.isEmpty() ? u"stampa"_s : m_title;
}

// Refreshes what depends on the count without drawing the page, so it is cheap enough to run after
// each slice. With 3 pages known and the third shown, Next is off; it comes on when a fourth is
// laid out.
void PreviewWindow::updateCount()
{
    m_pageBox->setMaximum(pageCount());
    m_pageLabel->setText(isComplete() ? u" di %1 "_s.arg(pageCount())
                                      : u" di %1... "_s.arg(pageCount()));
    m_pageLabel->setToolTip(isComplete() ? QString()
                                         : u"Le pagine seguenti sono in preparazione"_s);
    m_next->setEnabled(m_page < pageCount() - 1);
    m_last->setEnabled(m_page < pageCount() - 1);
}

void PreviewWindow::layOutMore()
{
    // The progress box of a running job turns the event loop, so the timer can fire in the middle
    // of that job; laying out here would enter the same report twice.
    if (m_busy)
        return;
    const bool laidOut = reported([&] {
        try {
            m_paged->paginate(std::numeric_limits<int>::max(), 30);
        } catch (...) {
            // Stopped before the report: its box runs the event loop, and the timer with it.
            m_more->stop();
            // Thrown again so that the wrapper still reports it. With the timer stopped, the
            // failure is not repeated at every tick.
            throw;
        }
    });
    if (!laidOut)
        return;
    if (m_paged->isComplete()) {
        m_more->stop();
        updateCount();
        updatePage(); // the page count printed on it is final now
        return;
    }
    updateCount();
    // The count printed on the page shown follows the count as it grows, now and then.
    if (m_paged->showsPageCount() && m_countShown.elapsed() > 1000) {
        // Each refresh renders the page again, so it is held to about one a second and done only
        // when the page prints the count.
        m_countShown.restart();
        updatePage();
    }
}

// Runs a job on the paged report and returns true only if it finished; a failure and a stop both
// give false. The job runs on this thread, so it can be stopped only at the points where it calls
// the progress function.
bool PreviewWindow::withProgress(const QString &label,
                                 const std::function<void(const Progress &)> &job)
{
    // A range of 0 to 0 shows a busy bar with no percentage, which stays until the job passes a
    // total.
    QProgressDialog progress(label, u"Interrompi"_s, 0, 0, this);
    progress.setObjectName(u"previewProgress"_s);
    progress.setWindowTitle(windowTitle());
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(300);
    // Otherwise the box would reset and hide itself on reaching its maximum, while the job may
    // still be running.
    progress.setAutoReset(false);
    progress.setAutoClose(false);
    progress.setValue(0); // starts the count towards the minimum duration
    // Wide enough for the longest count from the start: the box does not grow under the
    // user's eyes as the page numbers get longer.
    const QFontMetrics metrics = progress.fontMetrics();
    progress.setMinimumWidth(
        std::max(metrics.horizontalAdvance(u"%1: pagina 00000000 di 00000000"_s.arg(label)),
                 metrics.horizontalAdvance(u"%1: preparazione della pagina 00000000"_s.arg(label)))
        + 4 * progress.style()->pixelMetric(QStyle::PM_LayoutLeftMargin) + 24);
    QElapsedTimer clock;
    clock.start();
    // Pages are counted from 0: done 4 of 20 reads "pagina 5 di 20". A total of 0 means that the
    // count is not known yet. The box is touched at most every 50 ms, but each call returns
    // whether the user has cancelled.
    const Progress report = [&](int done, int total) {
        if (clock.elapsed() >= 50) {
            clock.restart();
            if (total > 0) {
                progress.setMaximum(total);
                progress.setValue(done);
                progress.setLabelText(u"%1: pagina %2 di %3"_s.arg(label).arg(done + 1).arg(total));
            } else {
                progress.setLabelText(
                    u"%1: preparazione della pagina %2"_s.arg(label).arg(done + 1));
            }
            // Delivers the click on the stop button, but also timer ticks and resizes of the
            // preview, which is why m_busy must be set before the job starts.
            QCoreApplication::processEvents();
        }
        return progress.wasCanceled();
    };
    m_busy = true;
    // A destructor clears the flag on every way out. The postponed repaint is queued rather than
    // run here, so it happens after the progress box is gone; the window as context drops it if
    // the window is destroyed first.
    struct Idle
    {
        PreviewWindow &w;
        ~Idle()
        {
            w.m_busy = false;
            if (w.m_pageStale) {
                w.m_pageStale = false;
                QTimer::singleShot(0, &w, [window = &w] { window->updatePage(); });
            }
        }
    } idle{*this};
    // A stop (BuildStopped) is a silent abort: nothing is reported.
    if (!reported([&] { job(report); })) {
        // Pages laid out before the stop are kept, so the count shown catches up with them.
        updateCount();
        return false;
    }
    // The job may have finished the layout that the timer was doing. m_busy is still set here, so
    // updatePage() only marks the page stale and the repaint follows from Idle's destructor.
    if (m_more && m_paged->isComplete()) {
        m_more->stop();
        updatePage();
    }
    updateCount();
    return true;
}

// Does nothing for a built report or a finished layout. It returns no result: a caller that needs
// every page must check isComplete() afterwards, as print() does.
void PreviewWindow::completeLayout()
{
    if (m_paged && !m_paged->isComplete())
        withProgress(u"Preparazione della stampa"_s, [this](const Progress &progress) {
            m_paged->setPoll([&progress](int pages) { return progress(pages, 0); });
            // The poll function refers to the local progress callback, so it has to be removed
            // before that goes away, also when paginate() throws.
            struct Unset
            {
                PagedReport &r;
                ~Unset() { r.setPoll({}); }
            } unset{*m_paged};
            m_paged->paginate();
        });
}

void PreviewWindow::setCurrentPage(int page)
{
    page = std::clamp(page, 0, pageCount() - 1);
    // Both must agree before the call is skipped. A number typed into the box has already changed
    // its value but not m_page; a box that differs from an unchanged page is set right by
    // updatePage().
    if (page == m_page && m_pageBox->value() == page + 1)
        return;
    m_page = page;
    updatePage();
}

void PreviewWindow::setZoom(Zoom zoom, int percent)
{
    m_zoom = zoom;
    m_percent = std::clamp(percent, 10, 800);
    // The value -1 stands for a percentage, then looked up by its data. One without an entry, such
    // as 110, is still applied, and the box keeps its index.
    int index = zoom == Zoom::WholePage ? 0 : zoom == Zoom::PageWidth ? 1 : -1;
    if (index < 0)
        index = m_zoomBox->findData(m_percent);
    if (index >= 0)
        m_zoomBox->setCurrentIndex(index);
    updatePage();
}

void PreviewWindow::zoomChosen(int index)
{
    if (index == 0)
        setZoom(Zoom::WholePage);
    else if (index == 1)
        setZoom(Zoom::PageWidth);
    else
        setZoom(Zoom::Percent, m_zoomBox->itemData(index).toInt());
}

// The fitting modes divide the free viewport by the page size and take the tighter side: 868 by
// 919 pixels less 28 each way leaves 840 by 891, so on a 210 by 297 page the ratios are 4 and 3,
// and 3 wins. The floor of 0.2 keeps the scale positive when the viewport is smaller than the
// margins.
double PreviewWindow::pixelsPerMm() const
{
    const QSizeF page = m_report.pageSize.isEmpty() ? QSizeF(210, 297) : m_report.pageSize;
    const QSize room =
        m_scroll->viewport()->size() - QSize(2 * PageView::kDesk + 4, 2 * PageView::kDesk + 4);
    const double screen = logicalDpiX() / 25.4;
    switch (m_zoom) {
    case Zoom::WholePage:
        return std::max(0.2, std::min(room.width() / page.width(), room.height() / page.height()));
    case Zoom::PageWidth: {
        // Room for the vertical bar is set aside beforehand; a tall page brings it up, and it
        // would then narrow the viewport and call for a horizontal bar as well.
        const int scrollbar = m_scroll->verticalScrollBar()->sizeHint().width();
        return std::max(0.2, (room.width() - scrollbar) / page.width());
    }
    case Zoom::Percent:
        // Logical dots per inch over 25.4 give pixels per millimetre: at 96 dpi that is about
        // 3.78, and 5.67 at 150%.
        return screen * m_percent / 100.0;
    }
    return screen;
}

void PreviewWindow::updatePage()
{
    // Without this, setting the number would call setCurrentPage() and come back here.
    const QSignalBlocker block(m_pageBox);
    m_pageBox->setValue(m_page + 1);
    m_first->setEnabled(m_page > 0);
    m_previous->setEnabled(m_page > 0);
    m_next->setEnabled(m_page < pageCount() - 1);
    m_last->setEnabled(m_page < pageCount() - 1);
    const QString name = isComplete() ? u"Pagina %1 di %2"_s.arg(m_page + 1).arg(pageCount())
                                      : u"Pagina %1"_s.arg(m_page + 1);
    // A built report's pages are already in memory, so this branch need not look at m_busy.
    if (!m_paged) {
        QImage image;
        reported([&] { image = renderPageImage(m_report, m_page, pixelsPerMm()); });
        m_view->setImage(std::move(image));
        if (m_page >= 0 && m_page < int(m_report.pages.size()))
            m_view->setReading(name, pageText(m_report.pages[size_t(m_page)].primitives));
        return;
    }
    // A print or an export is replaying the pages through the builder: asking it for one now
    // (a repaint while its progress runs the event loop) would cut that replay short.
    if (m_busy) {
        m_pageStale = true;
        return;
    }
    // Stays empty if the builder throws, and a blank sheet is then drawn instead of the previous
    // page.
    Page page;
    reported([&] { page = m_paged->page(m_page); });
    m_view->setImage(renderPageImage(page, m_report.pageSize, pixelsPerMm()));
    m_view->setReading(name, pageText(page.primitives));
}

// The full width is measured only while the names are shown. Measured with icons alone it would be
// smaller, seem to fit, and make the bar switch back and forth at successive resizes.
void PreviewWindow::fitToolbar()
{
    // Names beside the pictures while they fit; pictures alone (their names in the tooltips)
    // on a narrow or high-density screen, so that no command hides behind the overflow.
    if (m_toolbar->toolButtonStyle() == Qt::ToolButtonTextBesideIcon)
        m_fullToolbarWidth = m_toolbar->sizeHint().width();
    const bool fits = m_fullToolbarWidth <= width();
    m_toolbar->setToolButtonStyle(fits ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
}

void PreviewWindow::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    fitToolbar();
    // A percentage does not depend on the window's size, so the picture already drawn stays right.
    if (m_zoom != Zoom::Percent)
        updatePage();
}

void PreviewWindow::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // The viewport may have had another size when setUp() drew the page, so a fitting zoom is
    // worked out again now.
    updatePage();
    m_scroll->setFocus();
}

void PreviewWindow::print()
{
    // The whole page count first, so that the dialog offers the right range.
    completeLayout();
    // The layout was stopped or failed, and the page range is not final: no dialog is opened.
    if (!isComplete())
        return;
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageLayout(pageLayoutFor(m_report.pageSize));
    printer.setDocName(documentName());
    printer.setFromTo(1, pageCount());
    QPrintDialog dialog(&printer, this);
    dialog.setWindowTitle(u"Stampa"_s);
    dialog.setMinMax(1, pageCount());
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, true);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // A built report prints straight through without a progress box; the paged one needs the busy
    // flag as well, since printing asks it for pages.
    if (!m_paged) {
        reported([&] { printReport(m_report, printer); });
        return;
    }
    withProgress(u"Stampa"_s,
                 [&](const Progress &progress) { printReport(*m_paged, printer, progress); });
}

// True means that the export ran to its end. A failure has already gone to the sink, so callers
// need not report it again.
bool PreviewWindow::exportTo(const QString &path)
{
    if (!m_paged) {
        return reported([&] { exportPdf(m_report, path, documentName()); });
    }
    return withProgress(u"Esportazione in PDF"_s, [&](const Progress &progress) {
        exportPdf(*m_paged, path, documentName(), progress);
    });
}

void PreviewWindow::exportWithDialog()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QString name = documentName() + u".pdf"_s;
    // A slash in the name would be read as a folder separator: "A/B" is offered as "A-B.pdf".
    name.replace(u'/', u'-');
    QString path = QFileDialog::getSaveFileName(this, u"Esporta in PDF"_s, folder + u'/' + name,
                                                u"Documenti PDF (*.pdf)"_s);
    if (path.isEmpty())
        return;
    // The dialog may return a name typed without a suffix: "conto" becomes "conto.pdf", while
    // "conto.PDF" is kept as it is.
    if (!path.endsWith(u".pdf"_s, Qt::CaseInsensitive))
        path += u".pdf"_s;
    exportTo(path);
}

} // namespace report
