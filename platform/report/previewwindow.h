#pragma once

#include "platform/report/pagebuilder.h"

#include <QDialog>

class QAction;
class QComboBox;
class QLabel;
class QScrollArea;
class QSpinBox;

namespace report {

class PageView;

// The modal, maximised preview of a built report: page navigation, zoom, print, PDF export.
class PreviewWindow final : public QDialog
{
    Q_OBJECT

public:
    enum class Zoom { WholePage, PageWidth, Percent };

    PreviewWindow(BuiltReport report, const QString &title, QWidget *parent = nullptr);
    ~PreviewWindow() override;

    int pageCount() const { return int(m_report.pages.size()); }
    int currentPage() const { return m_page; } // 0-based
    void setCurrentPage(int page);
    void setZoom(Zoom zoom, int percent = 100);
    Zoom zoom() const { return m_zoom; }
    double pixelsPerMm() const; // the scale the page is drawn at now

    // Writes the report as PDF; shows the failure and returns false when it cannot.
    bool exportTo(const QString &path);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void updatePage();
    void print();
    void exportWithDialog();
    void zoomChosen(int index);

    BuiltReport m_report;
    QString m_title;
    int m_page = 0;
    Zoom m_zoom = Zoom::WholePage;
    int m_percent = 100;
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
