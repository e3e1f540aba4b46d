#pragma once

#include "platform/core/errorsink.h"
#include "platform/report/pagebuilder.h"
#include "platform/report/renderer.h"

#include <QDialog>
#include <QElapsedTimer>

class QAction;
class QTimer;
class QComboBox;
class QLabel;
class QScrollArea;
class QSpinBox;
class QToolBar;

namespace report {

class PageView;

// The modal, maximised preview of a built report: page navigation, zoom, print, PDF export.
// What fails in it goes to the sink it is given, which must outlive it.
class PreviewWindow final : public QDialog
{
    Q_OBJECT

public:
    enum class Zoom { WholePage, PageWidth, Percent };

    PreviewWindow(BuiltReport report, const QString &title, core::ErrorSink &errors,
                  QWidget *parent = nullptr);
    // Shows the pages known and lays out the rest behind, the page count growing meanwhile.
    PreviewWindow(std::unique_ptr<PagedReport> report, const QString &title,
                  core::ErrorSink &errors, QWidget *parent = nullptr);
    ~PreviewWindow() override;

    // The name of the report's layout: the PDF's file name and title, the print job's name.
    void setDocumentName(const QString &name) { m_documentName = name; }
    QString documentName() const;

    int pageCount() const;
    bool isComplete() const;
    int currentPage() const { return m_page; } // 0-based
    void setCurrentPage(int page);
    void setZoom(Zoom zoom, int percent = 100);
    Zoom zoom() const { return m_zoom; }
    double pixelsPerMm() const; // the scale the page is drawn at now

    // Writes the report as PDF with a progress window that can stop it; shows a failure and
    // returns false when it cannot or was stopped.
    bool exportTo(const QString &path);
    // Lays out every page now (what the export and the printing do first).
    void completeLayout();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void setUp();
    void updatePage();
    void updateCount();
    void layOutMore();
    bool withProgress(const QString &label, const std::function<void(const Progress &)> &job);
    void print();
    void exportWithDialog();
    void zoomChosen(int index);
    void fitToolbar();
    template<class F> bool reported(F &&body) noexcept;

    BuiltReport m_report;
    std::unique_ptr<PagedReport> m_paged;
    QTimer *m_more = nullptr;
    QElapsedTimer m_countShown;
    bool m_busy = false;
    bool m_pageStale = false; // a repaint asked during m_busy
    QString m_title;
    core::ErrorSink &m_errors;
    QString m_documentName;
    int m_page = 0;
    Zoom m_zoom = Zoom::WholePage;
    int m_percent = 100;
    QToolBar *m_toolbar = nullptr;
    int m_fullToolbarWidth = 0;
    QScrollArea *m_scroll = nullptr;
    PageView *m_view = nullptr;
    QSpinBox *m_pageBox = nullptr;
    QLabel *m_pageLabel = nullptr;
    QComboBox *m_zoomBox = nullptr;
    QAction *m_first = nullptr;
    QAction *m_previous = nullptr;
    QAction *m_next = nullptr;
    QAction *m_last = nullptr;
};

} // namespace report
