#pragma once

#include "platform/report/designer/designerhints.h"

#include <QDialog>

#include <vector>

class QLabel;
class QPlainTextEdit;
class QTreeWidget;

namespace report {

class DataSourceRegistry;

// Builds an expression from the data sources' fields, the functions and the variables, and
// says whether it reads; what it gives back is the expression as typed.
class ExpressionHelper final : public QDialog
{
public:
    ExpressionHelper(const DataSourceRegistry *registry, const DesignerHints &hints,
                     const QString &start, QWidget *parent);

    QString expression() const;

    // Inserts at the cursor; a function's parentheses take the cursor.
    void insert(const QString &text);

    struct HelperEntry
    {
        int group; // 0 functions, 1 totals, 2 variables
        QString shown;
        QString insert;
        QString help;
    };

    // What the language offers, with a line of help each, its examples taken from the hints;
    // every entry's insert text reads.
    static std::vector<HelperEntry> helperEntries(const DesignerHints &hints);

private:
    void check();

    const DataSourceRegistry *m_registry;
    QPlainTextEdit *m_edit = nullptr;
    QLabel *m_status = nullptr;
    QTreeWidget *m_fields = nullptr;
    QTreeWidget *m_functions = nullptr;
    QLabel *m_help = nullptr;
};

} // namespace report
