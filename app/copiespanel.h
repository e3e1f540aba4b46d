#pragma once

#include "archive/copies.h"
#include "archive/restore.h"

#include <QGroupBox>

#include <functional>

class QLabel;
class QPushButton;
class QSpinBox;
class QTreeWidget;

namespace app {

// The configuration page's list of the copies the archive can be restored from: the backup
// and the dated copies with their day, cards and size, their total size, the number of dated
// copies kept, and the buttons that show a copy's cards and restore it.
class CopiesPanel final : public QGroupBox
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CopiesPanel)

public:
    explicit CopiesPanel(QWidget *parent = nullptr);

    void setCopies(const QList<archive::CopyEntry> &copies, qint64 datedSize);
    void setRetention(const archive::copies::Retention &retention);
    archive::copies::Retention retention() const;
    // The copy chosen in the list, if any.
    std::optional<archive::CopyEntry> current() const;

    QTreeWidget *lista_copie() const { return m_list; }
    QPushButton *btn_mostra() const { return m_show; }
    QPushButton *btn_ripristina() const { return m_restore; }
    QLabel *lbl_copie() const { return m_total; }

    std::function<void(const archive::CopyEntry &)> onShow;
    std::function<void(const archive::CopyEntry &)> onRestore;
    std::function<void(const archive::copies::Retention &)> onRetention;

    // "19/12/2026" for a dated copy, "Copia di sicurezza" for the backup.
    static QString titleOf(const archive::CopyEntry &copy);
    static QString sizeText(qint64 bytes);

private:
    void updateButtons();

    QList<archive::CopyEntry> m_copies;
    QTreeWidget *m_list;
    QLabel *m_total;
    QPushButton *m_show;
    QPushButton *m_restore;
    QSpinBox *m_days;
    QSpinBox *m_weeks;
};

} // namespace app
