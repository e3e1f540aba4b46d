#pragma once

#include "archive/restore.h"

#include <QDialog>

class QLabel;
class QPushButton;

namespace archive {
class Archive;
}
namespace core {
class ErrorSink;
}
namespace dbw {
class DBGrid;
class DataSource;
} // namespace dbw

namespace app {

// A copy's cards, read only, in a window of their own. It opens the copy with the password as
// an archive is opened, and closes it with the window. Accepted means "Ripristina".
class CopyViewer final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CopyViewer)

public:
    // Throws core::Error when the copy does not open. What fails while it is open goes to errors,
    // which must outlive it.
    CopyViewer(const archive::CopyEntry &copy, const QString &password, core::ErrorSink &errors,
               QWidget *parent = nullptr);
    ~CopyViewer() override;

    dbw::DBGrid *grid() const { return m_grid; }
    QPushButton *btn_ripristina() const { return m_restore; }

private:
    archive::Archive *m_archive;
    dbw::DataSource *m_source;
    dbw::DBGrid *m_grid;
    QPushButton *m_restore;
};

} // namespace app
