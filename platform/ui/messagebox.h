#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class QWidget;

namespace ui {

// The one modal message box through which the program talks to the user. The main window
// owns it (object name "mymsg") and hands it to every form and service that needs it.
//
// Both operations wait until the box is closed. The caption is the application's display
// name, the box is centred on the screen and sized by its text.
class MessageBox final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MessageBox)

public:
    enum class Kind { Warning, Question, Information };

    // Replies of askYesNo(). Callers treat every reply other than Yes as No.
    static constexpr int Yes = 6;
    static constexpr int No = 7;
    static constexpr int Closed = 2; // closed by the title bar's close box

    // Answers a box instead of showing it: gets the text and the kind, returns the reply
    // (ignored for warnings). For tests that drive forms which ask questions.
    using AutoReply = std::function<int(const QString &text, Kind kind)>;

    struct Shown
    {
        Kind kind;
        QString text;
    };

    // When parent is a widget, the box is modal over that widget's window.
    explicit MessageBox(QObject *parent = nullptr);
    ~MessageBox() override;

    void showWarning(const QString &text);
    // As a warning, with the information icon: for what went well (a conversion completed).
    void showInformation(const QString &text);
    int askYesNo(const QString &text);
    // A question whose two buttons say what they do: Yes for the first, No for the second.
    int askChoice(const QString &text, const QString &yesCaption, const QString &noCaption);

    // While set, no box is shown: the function answers. An empty function restores the box.
    void setAutoReply(AutoReply reply);
    bool hasAutoReply() const { return static_cast<bool>(m_autoReply); }

    // Every box asked for, shown or answered automatically, oldest first.
    const QList<Shown> &history() const { return m_history; }
    QString lastText() const;
    void clearHistory() { m_history.clear(); }

private:
    int ask(Kind kind, const QString &text, const QStringList &captions = {});
    QWidget *parentWidget() const;

    AutoReply m_autoReply;
    QList<Shown> m_history;
};

} // namespace ui
