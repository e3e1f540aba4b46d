#pragma once

#include "platform/report/reportmodel.h"

#include <QDialog>

class QComboBox;
class QDoubleSpinBox;

namespace report {

class MmSpinBox;

// The sheet and its margins: A4, Letter or a paper of its own size (a label printer's roll),
// either orientation.
class PageSetupDialog final : public QDialog
{
public:
    PageSetupDialog(const PageSetup &page, QWidget *parent);

    // What the boxes say; the margins may not fit, see PageSetup::marginsFit().
    PageSetup pageSetup() const;

private:
    QComboBox *m_paper = nullptr;
    QComboBox *m_orientation = nullptr;
    MmSpinBox *m_width = nullptr;
    MmSpinBox *m_height = nullptr;
    QDoubleSpinBox *m_margins[4] = {};
};

} // namespace report
