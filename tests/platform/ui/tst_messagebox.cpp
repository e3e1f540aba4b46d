/*
 * Drives the real windows of ui::MessageBox and checks their replies, look, size and parent, then
 * the automatic reply that replaces them. A call that shows a box blocks in its modal loop, so the
 * tests first arm whenBoxShown and make the call afterwards. The armed callback copies what it
 * needs, often with look(), and closes the box, usually through answer(). Only then does the call
 * return with a reply, and the checks follow it.
 */
#include "platform/ui/messagebox.h"

#include "boxdriver.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;
using ui::MessageBox;

namespace {

// Enter is the key of the number pad and Return the main one. Qt gives them different codes, so
// both are tried.
enum class Answer { ClickYes, ClickNo, Enter, Return, Space, AltY, AltN, TabThenEnter, CloseBox };

// What the test saw of the box before answering it.
struct Seen
{
    QString title;
    QString text;
    QStringList buttons; // captions, left to right
    QString focused;
    QString defaultButton;
    bool hasIcon = false;
    QImage icon;
    bool survivedEscape = false;
    QRect geometry;
    Qt::Alignment textAlignment;
};

// Copies values instead of keeping pointers, because the tests compare them after the box has been
// closed. A label that is not found leaves its fields empty, so the comparison fails without a
// crash.
Seen look(QDialog *box)
{
    Seen seen;
    seen.title = box->windowTitle();
    if (auto *label = box->findChild<QLabel *>(u"text"_s)) {
        seen.text = label->text();
        seen.textAlignment = label->alignment();
    }
    auto *icon = box->findChild<QLabel *>(u"icon"_s);
    seen.hasIcon = icon && !icon->pixmap().isNull();
    if (seen.hasIcon)
        seen.icon = icon->pixmap().toImage();
    auto buttons = box->findChildren<QPushButton *>();
    // findChildren does not promise the order on screen, so the buttons are sorted by their x
    // position.
    std::sort(buttons.begin(), buttons.end(), [](auto *a, auto *b) { return a->x() < b->x(); });
    for (auto *b : buttons) {
        seen.buttons << b->text();
        if (b->isDefault())
            seen.defaultButton = b->text();
    }
    // Asks the dialog and not the application, so the answer does not depend on the window being
    // active.
    if (auto *f = qobject_cast<QPushButton *>(box->focusWidget()))
        seen.focused = f->text();
    seen.geometry = box->geometry();
    return seen;
}

// Keys go to the widget that would get them from a user, or to the dialog itself when nothing in
// it has the focus.
QWidget *keyTarget(QDialog *box)
{
    return box->focusWidget() ? box->focusWidget() : box;
}

void answer(QDialog *box, Answer how)
{
    // Buttons are found by object name, not by caption, so ClickYes and ClickNo suit only a box
    // that has buttons called "yes" and "no".
    const auto button = [box](const QString &name) { return box->findChild<QPushButton *>(name); };
    switch (how) {
    case Answer::ClickYes:
        QTest::mouseClick(button(u"yes"_s), Qt::LeftButton);
        break;
    case Answer::ClickNo:
        QTest::mouseClick(button(u"no"_s), Qt::LeftButton);
        break;
    case Answer::Enter:
        QTest::keyClick(keyTarget(box), Qt::Key_Enter);
        break;
    case Answer::Return:
        QTest::keyClick(keyTarget(box), Qt::Key_Return);
        break;
    case Answer::Space:
        QTest::keyClick(keyTarget(box), Qt::Key_Space);
        break;
    case Answer::AltY:
        // Given to the window, so the key takes the route of real window system input, where the
        // access key of the caption ("&Yes") is matched.
        QTest::keyClick(box->windowHandle(), Qt::Key_Y, Qt::AltModifier);
        break;
    case Answer::AltN:
        QTest::keyClick(box->windowHandle(), Qt::Key_N, Qt::AltModifier);
        break;
    case Answer::TabThenEnter:
        QTest::keyClick(keyTarget(box), Qt::Key_Tab);
        // The target is looked up again because Tab has just moved the focus. Reusing the first
        // widget would press Yes.
        QTest::keyClick(keyTarget(box), Qt::Key_Return);
        break;
    case Answer::CloseBox:
        box->close(); // what the title bar's close box does
        break;
    }
    // An access key clicks its button with a short animation, so give it a moment.
    QPointer<QDialog> alive = box;
    // The dialog may be destroyed while events run, hence the guarded pointer: either gone or
    // hidden counts as answered.
    if (!QTest::qWaitFor([&] { return !alive || !alive->isVisible(); }, 2000))
        box->close(); // never leave the test hanging in exec()
}

} // namespace

Q_DECLARE_METATYPE(Answer)

class TestMessageBox : public QObject
{
    Q_OBJECT

private slots:
    // The looks tested below expect this name as the window title.
    void initTestCase() { QApplication::setApplicationDisplayName(u"Quirella"_s); }

    void askYesNoReplies_data();
    void askYesNoReplies();
    void escapeDoesNothingInQuestion();
    void questionLook();
    void warningLook();
    void eachKindShowsItsIcon();
    void sizeFollowsText();
    void overWindowIsModalOverIt();
    void overOpenModalWindow();
    void autoReplyShowsNothing();
};

void TestMessageBox::askYesNoReplies_data()
{
    // The replies are written as plain numbers, which pins down the values callers get: 6 for Yes,
    // 7 for No and 2 for a box closed without a choice.
    QTest::addColumn<Answer>("how");
    QTest::addColumn<int>("reply");
    QTest::newRow("click Yes") << Answer::ClickYes << 6;
    QTest::newRow("click No") << Answer::ClickNo << 7;
    QTest::newRow("Enter") << Answer::Enter << 6;
    QTest::newRow("Return") << Answer::Return << 6;
    QTest::newRow("Space on the focused Yes") << Answer::Space << 6;
    QTest::newRow("Alt+Y") << Answer::AltY << 6;
    QTest::newRow("Alt+N") << Answer::AltN << 7;
    QTest::newRow("Tab to No, Enter") << Answer::TabThenEnter << 7;
    QTest::newRow("close box") << Answer::CloseBox << 2;
}

void TestMessageBox::askYesNoReplies()
{
    QFETCH(Answer, how);
    QFETCH(int, reply);
    MessageBox box;
    whenBoxShown([how](QDialog *dialog) {
        // Keyboard focus and access keys depend on the active window. The result of the wait is
        // dropped, so a platform that does not activate windows still gets its try.
        dialog->activateWindow();
        (void)QTest::qWaitForWindowActive(dialog);
        answer(dialog, how);
    });
    QCOMPARE(box.askYesNo(u"   Cancellare la scheda?   "_s), reply);
}

void TestMessageBox::escapeDoesNothingInQuestion()
{
    MessageBox box;
    bool stayed = false;
    whenBoxShown([&stayed](QDialog *dialog) {
        // A plain QDialog rejects itself on Escape, so the question has to hold that key back.
        QTest::keyClick(keyTarget(dialog), Qt::Key_Escape);
        // Lets a close that was only queued take effect before visibility is read.
        QCoreApplication::processEvents();
        stayed = dialog->isVisible();
        answer(dialog, Answer::ClickNo);
    });
    // The 7 comes from the click on No. Had Escape closed the box, the reply could not be that
    // click's.
    QCOMPARE(box.askYesNo(u"   Cancellare la scheda?   "_s), 7);
    QVERIFY(stayed);
}

void TestMessageBox::questionLook()
{
    MessageBox box;
    Seen seen;
    whenBoxShown([&seen](QDialog *dialog) {
        seen = look(dialog);
        answer(dialog, Answer::ClickYes);
    });
    box.askYesNo(u"   Vuoi davvero cancellare?   "_s);
    QCOMPARE(seen.title, u"Quirella"_s);
    QCOMPARE(seen.text, u"   Vuoi davvero cancellare?   "_s);
    QCOMPARE(seen.buttons, QStringList({u"&Yes"_s, u"&No"_s}));
    QCOMPARE(seen.focused, u"&Yes"_s);
    QCOMPARE(seen.defaultButton, u"&Yes"_s);
    QVERIFY(seen.hasIcon);
    // Tests the one flag, since the alignment may also carry a vertical part.
    QVERIFY(seen.textAlignment & Qt::AlignHCenter);
}

void TestMessageBox::warningLook()
{
    MessageBox box;
    Seen seen;
    whenBoxShown([&seen](QDialog *dialog) {
        seen = look(dialog);
        // Sent directly and not through answer(), which would close a stubborn box by itself and
        // hide the failure. Here a box that ignores the key gets a note added to its text, so the
        // comparison below fails and says why.
        QTest::keyClick(keyTarget(dialog), Qt::Key_Return);
        if (dialog->isVisible()) {
            seen.text += u" (Enter did not close it)"_s;
            dialog->close();
        }
    });
    box.showWarning(u"   Errore di connessione al DB.   "_s);
    QCOMPARE(seen.title, u"Quirella"_s);
    QCOMPARE(seen.text, u"   Errore di connessione al DB.   "_s);
    QCOMPARE(seen.buttons, QStringList{u"OK"_s});
    QCOMPARE(seen.focused, u"OK"_s);
    QCOMPARE(seen.defaultButton, u"OK"_s);
    QVERIFY(seen.hasIcon);

    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // The height of a box with a single line of text. sizeFollowsText expects a wrapped text to
    // exceed it.
    QCOMPARE(seen.geometry.height(), 100);
    // One pixel of tolerance, because the centre of an even width falls between two pixels and is
    // rounded.
    QVERIFY(qAbs(seen.geometry.center().x() - screen.center().x()) <= 1);
    QVERIFY(qAbs(seen.geometry.center().y() - screen.center().y()) <= 1);
}

// A warning, a question and a message of something that went well are told apart at a glance.
void TestMessageBox::eachKindShowsItsIcon()
{
    MessageBox box;
    QList<Seen> seen;
    const auto record = [&seen](QDialog *dialog) {
        seen << look(dialog);
        answer(dialog, Answer::CloseBox);
    };
    // Each arming serves one box, so it is repeated before each call. The order of the calls sets
    // the indexes used below: warning, question, information.
    whenBoxShown(record);
    box.showWarning(u"   Attenzione.   "_s);
    whenBoxShown(record);
    box.askYesNo(u"   Continuare?   "_s);
    whenBoxShown(record);
    box.showInformation(u"   Conversione completata.   "_s);
    QCOMPARE(seen.size(), 3);
    QCOMPARE(seen[2].buttons, QStringList{u"OK"_s});
    QStyle *style = QApplication::style();
    // The expected pictures are drawn at the style's own message box icon size, since images of
    // different sizes never compare equal.
    const int size = style->pixelMetric(QStyle::PM_MessageBoxIconSize);
    const QStyle::StandardPixmap expected[] = {QStyle::SP_MessageBoxWarning,
                                               QStyle::SP_MessageBoxQuestion,
                                               QStyle::SP_MessageBoxInformation};
    for (int i = 0; i < 3; ++i) {
        const QImage want = style->standardIcon(expected[i]).pixmap(size, size).toImage();
        // Both sides are brought to one pixel format first, so a difference in storage alone does
        // not count as a different picture.
        QCOMPARE(seen[i].icon.convertToFormat(QImage::Format_ARGB32),
                 want.convertToFormat(QImage::Format_ARGB32));
    }
    // Guards the loop above: if the style had the same picture for two kinds, each would match its
    // expectation and still not be told apart.
    QVERIFY(seen[0].icon != seen[2].icon);
    QCOMPARE(box.history().last().kind, MessageBox::Kind::Information);
}

void TestMessageBox::sizeFollowsText()
{
    MessageBox box;
    QList<QRect> sizes;
    const auto measure = [&sizes](QDialog *dialog) {
        sizes << dialog->geometry();
        answer(dialog, Answer::CloseBox);
    };
    whenBoxShown(measure);
    box.showWarning(u"   Breve.   "_s);
    whenBoxShown(measure);
    box.showWarning(
        u"   Un testo molto più lungo, che deve allargare la finestra del messaggio.   "_s);
    // "parola " has 7 characters, so with the padding this makes 7 * 150 + 6 = 1056.
    const QString huge = u"   "_s + QString(u"parola "_s).repeated(150) + u"   "_s;
    whenBoxShown(measure);
    box.showWarning(huge);

    // A message of a few sentences wraps into lines a reader can follow.
    const QString sentences =
        u"   La password non apre l'archivio schedario.mdb ma apre la copia di sicurezza "
        u"schedario_backup.mdb: l'archivio è danneggiato, oppure la password è stata "
        u"cambiata dopo l'ultima copia. Nessun file è stato cancellato.   "_s;
    whenBoxShown(measure);
    box.showWarning(sentences);

    // The indexes follow the calls: 0 short, 1 one long line, 2 the huge text, 3 the sentences.
    // The count comes first, because a box that was missed would shift them.
    QCOMPARE(sizes.size(), 4);
    QVERIFY(sizes[1].width() > sizes[0].width());
    const int charWidth = QFontMetrics(QApplication::font()).averageCharWidth();
    // Limits are in average character widths, so they follow the font: at 7 pixels a character the
    // box must be 280 to 630 pixels wide.
    QVERIFY2(sizes[3].width() <= charWidth * 90, qPrintable(QString::number(sizes[3].width())));
    QVERIFY(sizes[3].width() >= charWidth * 40);
    QVERIFY(sizes[2].width() <= charWidth * 90);
    // A text far wider than the screen wraps and the box stays on it.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QVERIFY(screen.contains(sizes[2]));
    QVERIFY(sizes[2].height() > 100);
}

void TestMessageBox::overWindowIsModalOverIt()
{
    QMainWindow window;
    window.show();
    // On the heap with the window as parent, which deletes it at the end of the test.
    auto *box = new MessageBox(&window);
    box->setObjectName(u"mymsg"_s);
    QWidget *parentSeen = nullptr;
    bool modal = false;
    // Parent and modality are read while the dialog exists, since it is gone once the call
    // returns. The parent pointer stays valid because the window is a local of the test.
    whenBoxShown([&](QDialog *dialog) {
        parentSeen = dialog->parentWidget();
        modal = dialog->isModal();
        answer(dialog, Answer::ClickNo);
    });
    QCOMPARE(box->askYesNo(u"   Salvare?   "_s), 7);
    QCOMPARE(parentSeen, &window);
    QVERIFY(modal);
    // The box is made per call and gone afterwards.
    QVERIFY(window.findChildren<QDialog *>().isEmpty());
}

void TestMessageBox::overOpenModalWindow()
{
    // The owner is the main window, but a modal window of its own is open when the box comes:
    // the box must be over that one, or it could open hidden behind it.
    QMainWindow window;
    window.show();
    auto *box = new MessageBox(&window);
    QDialog preview(&window);
    QWidget *parentSeen = nullptr;
    // exec() blocks, so the work is queued to run inside the preview's loop. The preview is itself
    // a modal QDialog that whenBoxShown would accept, so the callback is armed right before
    // showWarning: its timer can fire only in the loop of the new box, which by then is the active
    // one.
    QTimer::singleShot(0, &preview, [&] {
        whenBoxShown([&](QDialog *dialog) {
            parentSeen = dialog->parentWidget();
            answer(dialog, Answer::Return);
        });
        box->showWarning(u"   Stampa non riuscita.   "_s);
        // Ends the preview's loop. Without it exec() below would not return.
        preview.reject();
    });
    preview.exec();
    QCOMPARE(parentSeen, &preview);
    // With no modal window open the box is over its owner again.
    whenBoxShown([&](QDialog *dialog) {
        parentSeen = dialog->parentWidget();
        answer(dialog, Answer::Return);
    });
    box->showWarning(u"   Stampa non riuscita.   "_s);
    QCOMPARE(parentSeen, &window);
}

void TestMessageBox::autoReplyShowsNothing()
{
    MessageBox box;
    QList<MessageBox::Kind> kinds;
    bool anyModal = false;
    // Called in place of the window, with the text and kind of the message, and its result becomes
    // the reply: No for the question gives the 7 checked below.
    box.setAutoReply([&](const QString &, MessageBox::Kind kind) {
        kinds << kind;
        // Sampled during the call, the only moment at which a box shown by mistake would be up.
        anyModal = anyModal || QApplication::activeModalWidget();
        return kind == MessageBox::Kind::Question ? MessageBox::No : 0;
    });
    box.showWarning(u"   Primo.   "_s);
    QCOMPARE(box.askYesNo(u"   Secondo?   "_s), 7);
    QVERIFY(!anyModal);
    QCOMPARE(kinds, QList({MessageBox::Kind::Warning, MessageBox::Kind::Question}));
    // Messages answered automatically enter the history too, in the order of the calls.
    QCOMPARE(box.history().size(), 2);
    QCOMPARE(box.history().at(0).text, u"   Primo.   "_s);
    QCOMPARE(box.lastText(), u"   Secondo?   "_s);

    // Without the auto reply the real box is back.
    box.setAutoReply({});
    QVERIFY(!box.hasAutoReply());
    whenBoxShown([](QDialog *dialog) { answer(dialog, Answer::ClickYes); });
    QCOMPARE(box.askYesNo(u"   Terzo?   "_s), 6);
    // The box really shown is added to the same history after the two automatic ones.
    QCOMPARE(box.history().size(), 3);
}

QTEST_MAIN(TestMessageBox)
#include "tst_messagebox.moc"
