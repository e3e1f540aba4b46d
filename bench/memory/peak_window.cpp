// The reference of the peak benchmark: a bare window of the program's kind (a main window
// with a table view of a few rows) on the same platform, shown until its first paint.
#include <QApplication>
#include <QEvent>
#include <QHeaderView>
#include <QMainWindow>
#include <QStandardItemModel>
#include <QTableView>
#include <QTimer>

namespace {

class QuitAfterPaint final : public QObject
{
public:
    explicit QuitAfterPaint(QWidget *window) : QObject(window), m_window(window) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType()
            && static_cast<QWidget *>(watched)->window() == m_window) {
            QCoreApplication::instance()->removeEventFilter(this);
            QTimer::singleShot(0, m_window, [] { QCoreApplication::quit(); });
        }
        return false;
    }

private:
    QWidget *m_window;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QMainWindow window;
    auto *model = new QStandardItemModel(40, 8, &window);
    for (int r = 0; r < model->rowCount(); ++r)
        for (int c = 0; c < model->columnCount(); ++c)
            model->setItem(r, c, new QStandardItem(QStringLiteral("Rossi Mario %1").arg(r)));
    auto *view = new QTableView(&window);
    view->setModel(model);
    window.setCentralWidget(view);
    window.resize(1366, 768);
    application.installEventFilter(new QuitAfterPaint(&window));
    window.show();
    return application.exec();
}
