#pragma once

#include "platform/core/errorsink.h"
#include "platform/report/designer/designerhints.h"
#include "platform/report/editing/documenthost.h"
#include "platform/report/editing/layoutedit.h"
#include "platform/report/editing/undoid.h"
#include "platform/report/reportmodel.h"

#include <QDialog>

#include <optional>
#include <utility>

class QAction;
class QComboBox;
class QGraphicsScene;
class QGraphicsRectItem;
class QUndoStack;

namespace report {

class DataSourceRegistry;
class BandGraphic;
class ElementGraphic;
class DesignView;
class PropertyPanel;

// The layout designer: a modal window that edits a copy of a report's layout. It never is the
// model: its scene items point at bands and items of the document by index and every change
// goes through the undo stack as a new state of the document.
class Designer final : public QDialog, public DocumentHost
{
    Q_OBJECT

public:
    // The registry gives the data sources' fields to drag onto bands and the preview's data;
    // it must outlive the designer, and so must the sink its failures go to. `folder` is where
    // open and save start.
    Designer(ReportDocument document, const DataSourceRegistry *registry, QString folder,
             QString title, core::ErrorSink &errors, QWidget *parent = nullptr);
    ~Designer() override;

    const ReportDocument &document() const override { return m_doc; }
    QString filePath() const { return m_path; }
    void setFilePath(const QString &path);
    QUndoStack *undoStack() const { return m_undo; }
    QGraphicsScene *scene() const { return m_scene; }
    QGraphicsRectItem *pageGraphic() const { return m_pageGraphic; }

    // Selection: a band alone, or items of bands. Indices are into document().bands.
    using ItemRef = report::ItemRef;
    std::vector<ItemRef> selectedItems() const;
    int selectedBand() const; // the band selected, or the band of the first selected item
    void selectItems(const std::vector<ItemRef> &items);
    void selectBand(int band);

    // Editing operations, each one undoable step; they are what the actions call.
    void addBand(BandType type);
    void removeBand(int band);
    void setBandHeight(int band, double height);
    void insertItem(ItemType type, std::optional<QPointF> at = std::nullopt);
    void insertField(const QString &text, int band, QPointF at);
    // A field at the band's next free place (beside or below the last one added).
    void addField(const QString &text, int band);
    // Keyboard selection: the next or previous item of the current band (false past either
    // end, so that Tab can leave the page), the next or previous band, every item.
    bool selectNextItem(bool forward);
    void selectNextBand(bool forward);
    void selectAllItems();
    // What a screen reader says about the selection: kind, field or text, band and place.
    QString describeSelection() const;
    void setItemGeometry(const ItemRef &ref, QRectF geometry);
    // With a merge id, a change joins the one before it when that changed the same item or
    // band with the same id.
    void changeItem(const ItemRef &ref, const Item &item, const QString &what,
                    std::optional<UndoId> merge = std::nullopt);
    void changeBand(int band, const Band &value, const QString &what,
                    std::optional<UndoId> merge = std::nullopt);
    void setPageSetup(const PageSetup &page);
    // Sets a group header's expression; a field of the data band's source becomes the lead
    // key of that band's order (after the keys of the groups outside it).
    void setGroupExpression(int band, const QString &expression);
    // Moves or resizes the selected items by a step in millimetres, kept inside their bands.
    void moveSelection(double dx, double dy);
    void resizeSelection(double dw, double dh);
    void copySelection();
    void paste();
    void deleteSelection();
    using Align = report::Align;
    void alignSelection(Align how);
    void setSnapToGrid(bool on);
    bool snapToGrid() const { return m_snap; }
    double snap(double mm) const;
    // The print condition a new master data band starts with, e.g. the selection flag.
    void setNewDataBandCondition(const QString &condition) { m_newBandCondition = condition; }
    // The program's fields the hints of the boxes and of the expression helper show.
    void setHints(const DesignerHints &hints);

    // View scale: 1 is the sheet at its real size on a 96 dpi screen.
    void setZoom(double zoom);
    double zoom() const { return m_zoom; }
    // A zoom the user chose (the box, the wheel): the page no longer follows the window.
    void chooseZoom(double zoom);
    // Called by the view when its size changed.
    void viewResized();

    // Files; the actions wrap them in file dialogs and show failures.
    void newReport();
    void openFile(const QString &path); // throws core::Error
    void saveTo(const QString &path);   // throws core::Error

    // Called by the scene when the mouse has moved or resized items or a band.
    void commitSceneGeometry();
    void dropField(const QString &text, QPointF scenePos);

    static constexpr double kScale = 4.0;              // scene pixels per millimetre
    static constexpr double kGrid = layoutedit::kGrid; // millimetres

    // Whether closing may go ahead: asks to save unsaved changes, to close without saving
    // (the layout stays in memory, modified, with its undo history) or to go back.
    bool confirmClose();

    // Esc, "Chiudi" and the close box all come here.
    void reject() override;

    // Runs a slot body of the designer or of its parts; what it throws goes to the designer's
    // sink, so that nothing crosses the event loop.
    template<typename F> void reported(F &&body) noexcept
    {
        core::guard(m_errors, std::forward<F>(body));
    }

protected:
    void showEvent(QShowEvent *event) override;

private:
    friend class PropertyPanel;
    void setDocumentState(const ReportDocument &doc) override;
    void apply(ReportDocument after, const QString &text);
    void rebuildScene();
    void updateActions();
    void selectionChanged();
    bool confirmDiscard();
    bool askToSave(const QString &text, const QString &discardText, const QString &discardHint);
    void previewReport();
    void openWithDialog();
    bool saveWithDialog(bool askName);
    void pageSetupWithDialog();
    void loadPictureWithDialog();
    int bandAt(QPointF scenePos) const;
    QRectF bandRect(int band) const; // scene rectangle of a band's body
    QRectF selectionRect() const;    // scene rectangle of what is selected
    void fitZoomToWidth();
    void showPageTop();

    ReportDocument m_doc;
    const DataSourceRegistry *m_registry;
    QString m_folder;
    QString m_title;
    core::ErrorSink &m_errors;
    QString m_path;
    QUndoStack *m_undo = nullptr;
    QGraphicsScene *m_scene = nullptr;
    DesignView *m_view = nullptr;
    QGraphicsRectItem *m_pageGraphic = nullptr;
    std::vector<BandGraphic *> m_bandGraphics;
    std::vector<std::vector<ElementGraphic *>> m_elementGraphics;
    PropertyPanel *m_properties = nullptr;
    std::vector<Item> m_clipboard;
    QString m_newBandCondition;
    double m_zoom = 1;
    QComboBox *m_zoomBox = nullptr;
    bool m_snap = true;
    bool m_rebuilding = false;
    bool m_shownOnce = false;
    bool m_autoZoom = true;
    QAction *m_removeBand = nullptr;
    QAction *m_copy = nullptr;
    QAction *m_paste = nullptr;
    QAction *m_delete = nullptr;
    std::vector<QAction *> m_alignActions;
};

} // namespace report
