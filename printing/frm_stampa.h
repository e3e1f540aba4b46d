#pragma once

#include "printing/printflag.h"

#include <QDialog>

class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QRadioButton;

namespace archive {
class Archive;
}
namespace db {
class Table;
}

// The print selection dialog: one optional name per category, the upcoming-only switch and the
// layout file. Created once and only hidden between uses, so the choices stay from one showing
// to the next, also after a cancel. The archive is not owned and must outlive the dialog.
class Tfrm_stampa final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Tfrm_stampa)

public:
    // exec()'s result after "Esporta": the selection is stored as by "Stampa".
    static constexpr int ExportResult = 2;
    // exec()'s result after "Lettere": one document for the selected cards.
    static constexpr int LettersResult = 3;

    explicit Tfrm_stampa(archive::Archive &archive, QWidget *parent = nullptr);
    ~Tfrm_stampa() override;

    // The working folder, ending with a separator; the layouts are in its "stampe/".
    void setWorkFolder(const QString &workFolder) { m_workFolder = workFolder; }
    const QString &workFolder() const { return m_workFolder; }

    // What the last "Stampa" wrote; empty texts and the switch off until then.
    const printing::PrintSelection &selection() const { return m_selection; }
    // Read after the dialog closed: the selected layout as the list's folder, "/" and the file
    // name, or an empty text when nothing is selected.
    QString layoutPath() const;
    bool upcomingOnly() const;
    // The folder the list shows, without the trailing separator.
    const QString &layoutFolder() const { return m_folder; }

    // Handlers.
    void FormShow();
    void BitBtn1Click();

    QComboBox *sel_tipologia() const { return m_combos[0]; }
    QComboBox *sel_gruppo() const { return m_combos[1]; }
    QComboBox *sel_zona() const { return m_combos[2]; }
    QComboBox *sel_contatto() const { return m_combos[3]; }
    QRadioButton *rb_tutti() const { return m_rbTutti; }
    QRadioButton *rb_prox() const { return m_rbProx; }
    QListWidget *scegli() const { return m_scegli; }
    QPushButton *BitBtn1() const { return m_bitBtn1; }
    QPushButton *BitBtn2() const { return m_bitBtn2; }
    QPushButton *btn_esporta() const { return m_esporta; }
    QPushButton *btn_lettere() const { return m_lettere; }

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void fillCombo(QComboBox *combo, db::Table &table);
    // The designed places, grown where a style or a font needs more room for the texts.
    void fitToTexts();

    archive::Archive &m_archive;
    QString m_workFolder;
    QString m_folder;
    printing::PrintSelection m_selection;
    QComboBox *m_combos[4] = {};
    QLabel *m_labels[5] = {};
    QRadioButton *m_rbTutti = nullptr;
    QRadioButton *m_rbProx = nullptr;
    QListWidget *m_scegli = nullptr;
    QPushButton *m_bitBtn1 = nullptr;
    QPushButton *m_bitBtn2 = nullptr;
    QPushButton *m_esporta = nullptr;
    QPushButton *m_lettere = nullptr;
};
