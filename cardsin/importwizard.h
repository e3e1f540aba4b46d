#pragma once

#include "cardsin/cardfile.h"
#include "cardsin/cardimport.h"

#include <QWizard>

#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QTableWidget;

namespace db {
class Database;
}

namespace cardsin {

// "Importa schede": the file, its settings as detected (changeable) with a preview of its first
// rows, the card field of each column (or of each vCard category), the duplicates beside the
// cards they match with a choice each, the new category values, then the import in one
// transaction and its result. Nothing is written before "Importa".
class ImportWizard final : public QWizard
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ImportWizard)

public:
    enum PageId { FilePage, SettingsPage, ColumnsPage, CategoriesPage, CheckPage, ResultPage };

    // folder: where the file dialog begins. showWarning tells the user a refusal.
    ImportWizard(db::Database &database, const QString &folder,
                 std::function<void(const QString &)> showWarning, QWidget *parent = nullptr);
    ~ImportWizard() override;

    int nextId() const override;

    // For the tests and for whoever drives the dialog.
    QLineEdit *fileEdit() const { return m_file; }
    QComboBox *encodingBox() const { return m_encoding; }
    QComboBox *separatorBox() const { return m_separator; }
    QCheckBox *headerBox() const { return m_header; }
    QTableWidget *previewTable() const { return m_preview; }
    QTableWidget *columnsTable() const { return m_columns; }
    QTableWidget *categoriesTable() const { return m_categories; }
    QTableWidget *duplicatesTable() const { return m_duplicates; }
    QListWidget *newValuesList() const { return m_newValues; }
    QLabel *resultLabel() const { return m_result; }
    const ImportOutcome &outcome() const { return m_outcome; }
    bool imported() const { return m_imported; }

signals:
    // The cards were written: the tables shown must be read again.
    void cardsImported();

private:
    QWizardPage *makeFilePage();
    QWizardPage *makeSettingsPage();
    QWizardPage *makeColumnsPage();
    QWizardPage *makeCategoriesPage();
    QWizardPage *makeCheckPage();
    QWizardPage *makeResultPage();
    bool openFile();
    void applySettings();
    void fillColumns();
    void fillCategories();
    bool buildPlan();
    void fillCheck();
    void chooseAll(DuplicateChoice choice);
    bool runImport();

    db::Database &m_database;
    QString m_folder;
    std::function<void(const QString &)> m_showWarning;
    std::optional<CardFile> m_source;
    QString m_openedPath;
    std::unique_ptr<CardImport> m_import;
    ImportPlan m_plan;
    ImportOutcome m_outcome;
    bool m_imported = false;

    QLineEdit *m_file = nullptr;
    QComboBox *m_encoding = nullptr;
    QComboBox *m_separator = nullptr;
    QComboBox *m_quote = nullptr;
    QCheckBox *m_header = nullptr;
    QLabel *m_settingsError = nullptr;
    QTableWidget *m_preview = nullptr;
    QTableWidget *m_columns = nullptr;
    QTableWidget *m_categories = nullptr;
    QLabel *m_checkSummary = nullptr;
    QTableWidget *m_duplicates = nullptr;
    QListWidget *m_refused = nullptr;
    QListWidget *m_newValues = nullptr;
    QLabel *m_result = nullptr;
    QPlainTextEdit *m_resultDetail = nullptr;
};

} // namespace cardsin
