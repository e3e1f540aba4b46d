// The manual converter, run as the build runs it, on the real manual and on small fixtures.
#include <QTest>

#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>

using namespace Qt::StringLiterals;

namespace {

// The macro must expand to a string literal, because it is joined to the rest of the path at
// compile time.
const QString manualHtml = QStringLiteral(QUIRELLA_SOURCE_DIR "/data/manuale/manuale.html");

// What one run of the converter leaves behind. An exit code of -1 stands for a run that gave no
// code of its own: it timed out, never started or crashed.
struct Run
{
    int exitCode = -1;
    QString errors;
};

// Runs the converter with the input and the output path as its two arguments and blocks until it
// ends. With an empty workingDir the child inherits the folder of the test itself, so relative
// paths depend on this argument.
Run convert(const QString &in, const QString &out, const QString &workingDir = QString())
{
    QProcess p;
    if (!workingDir.isEmpty())
        p.setWorkingDirectory(workingDir);
    p.start(QStringLiteral(QUIRELLA_MANUALE_EXE), {in, out});
    // The wait also fails when the process never started. After kill() the second wait lets the
    // child end before p is destroyed, and the empty result carries -1 and no error text.
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    // After a crash exitCode() means nothing, so it is mapped to -1 and cannot pass for a success.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromLocal8Bit(p.readAllStandardError())};
}

// Empty when the program is not on the PATH, which initTestCase uses to skip the tests.
QString tool(const QString &name)
{
    return QStandardPaths::findExecutable(name);
}

// Only the standard output comes back. A tool that does not start gives an empty string, which
// pdfPages, for one, turns into -1.
QString runTool(const QString &name, const QStringList &args)
{
    QProcess p;
    p.start(tool(name), args);
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Text as pdftotext gives it in drawing order: ligatures undone, blanks folded, so that it compares
// with the HTML.
QString plain(const QString &text)
{
    // Form KC splits a ligature into its letters and turns a no-break space into a plain one;
    // simplified() then makes every run of blanks and line breaks one blank. A word "ﬁne" followed
    // by a line break and "pagina" becomes "fine pagina".
    return text.normalized(QString::NormalizationForm_KC).simplified();
}

// Page 0 means the whole document, and pages count from 1. The -raw option keeps the drawing
// order, on which the footer check in realManual depends, and the final "-" sends the text to
// standard output.
QString pdfText(const QString &pdf, int page = 0)
{
    QStringList args;
    if (page > 0)
        args << u"-f"_s << QString::number(page) << u"-l"_s << QString::number(page);
    args << u"-raw"_s << u"-enc"_s << u"UTF-8"_s << pdf << u"-"_s;
    return runTool(u"pdftotext"_s, args);
}

int pdfPages(const QString &pdf)
{
    // The multiline option lets ^ match at the start of the "Pages:" line inside the output, not
    // only at its very beginning.
    const QRegularExpressionMatch m =
        QRegularExpression(u"^Pages:\\s+(\\d+)"_s, QRegularExpression::MultilineOption)
            .match(runTool(u"pdfinfo"_s, {pdf}));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// Gives fewer than n bytes when the file is shorter, so a large n compares a small file whole;
// empty when it cannot be opened.
QByteArray head(const QString &path, int n)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.read(n) : QByteArray();
}

// Replaces what the file held. It is closed when f goes out of scope, so the bytes are on hand for
// a converter started afterwards.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

} // namespace

// The real manual is converted once, in initTestCase, and realManual examines that PDF; the other
// tests convert into temporary folders of their own.
class TestManuale : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void realManual();
    void picturesResolveAgainstTheHtmlFolder();
    void failureLeavesTheTargetAlone_data();
    void failureLeavesTheTargetAlone();

private:
    QTemporaryDir m_dir;
    QString m_pdf;
};

void TestManuale::initTestCase()
{
    // A skip inside initTestCase skips every test of the class, even those that do not call these
    // tools.
    for (const QString &t : {u"pdftotext"_s, u"pdfinfo"_s, u"pdfimages"_s})
        if (tool(t).isEmpty())
            QSKIP(qPrintable(t + u" is missing (Debian package poppler-utils)"_s));
    QVERIFY(m_dir.isValid());
    m_pdf = m_dir.filePath(u"manuale.pdf"_s);
    // If this conversion fails, QTest runs none of the test functions, so realManual can count on
    // m_pdf being there.
    const Run run = convert(manualHtml, m_pdf);
    QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
}

void TestManuale::realManual()
{
    QCOMPARE(head(m_pdf, 5), QByteArray("%PDF-"));
    const int pages = pdfPages(m_pdf);
    // A booklet, not a leaflet and not a book: the layout went wrong outside these bounds.
    QVERIFY2(pages >= 6 && pages <= 20, qPrintable(QString::number(pages)));
    const QString text = plain(pdfText(m_pdf));

    // Titles are searched in the folded text, so one that the layout breaks over two lines is
    // still found. The same holds for the long sentence checked after them.
    const QString chapters[] = {
        u"1. Che cos'è Quirella"_s, u"2. Avvio del programma e cartella di lavoro"_s,
        u"3. La password"_s,        u"4. La barra dei pulsanti"_s,
        u"5. La scheda cliente"_s,  u"6. La lista dei clienti"_s,
        u"7. Stampa elenchi"_s,     u"8. Documenti Word"_s,
        u"9. La configurazione"_s,  u"10. Copie di sicurezza e consigli"_s,
    };
    for (const QString &c : chapters)
        QVERIFY2(text.contains(c), qPrintable(c));
    QVERIFY(text.contains(u"se sbagliate la password tre volte di seguito, Quirella cancella "
                          u"l'archivio schedario.mdb e la sua copia di sicurezza "
                          u"schedario_backup.mdb, poi si chiude."_s));

    // Nothing of the source is lost in the layout: every word of it is printed, as often.
    QFile f(manualHtml);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QTextDocument source;
    // Qt's own reading of the HTML serves as the reference, free of any page layout. The word
    // counts and the headings below both come from it.
    source.setHtml(QString::fromUtf8(f.readAll()));
    QHash<QString, int> printed;
    // Words are counted, not just collected: one written three times must be printed at least
    // three times. More is allowed, since the footer repeats the title on each page.
    for (const QString &w : text.split(u' ', Qt::SkipEmptyParts))
        ++printed[w];
    QHash<QString, int> written;
    for (const QString &w : plain(source.toPlainText()).split(u' ', Qt::SkipEmptyParts))
        ++written[w];
    // QTextDocument puts this character where a picture stands, and it has no printed counterpart.
    written.remove(QString(QChar::ObjectReplacementCharacter));
    for (auto it = written.cbegin(); it != written.cend(); ++it)
        QVERIFY2(printed.value(it.key()) >= it.value(), qPrintable(it.key()));

    // The 21 placeholders of the word documents are all listed.
    const QRegularExpression placeholder(u"\\[Anagrafica\\.[A-Za-z_]+\\]"_s);
    // A set, so a placeholder mentioned several times counts once. The pattern admits no blank, so
    // a placeholder broken over two lines would not be found.
    QSet<QString> names;
    for (const QRegularExpressionMatch &m : placeholder.globalMatch(text))
        names.insert(m.captured());
    names.remove(u"[Anagrafica.Stampa]"_s); // the layouts' print flag, not a document field
    QCOMPARE(names.size(), 21);

    // Every page carries its number, and no heading is left at the foot of a page.
    QStringList headings;
    // Level 0 is ordinary text and level 1 is left out as well; the rest are folded like the PDF
    // lines they are compared with.
    for (QTextBlock b = source.begin(); b.isValid(); b = b.next())
        if (b.blockFormat().headingLevel() > 1)
            headings << plain(b.text());
    for (int page = 1; page <= pages; ++page) {
        QStringList lines = pdfText(m_pdf, page).split(u'\n');
        for (QString &l : lines)
            l = plain(l);
        // Folding has already emptied blank lines and the form feed that pdftotext puts after a
        // page. They must go, or the last entry would not be the footer.
        lines.removeAll(QString());
        // The footer is drawn last: the manual's title and the page number.
        const QString footer = u"Quirella – Manuale d'uso Pagina %1 di %2"_s.arg(page).arg(pages);
        // At least one line has to remain once the footer is taken, because constLast() needs a
        // list that is not empty.
        QVERIFY(lines.size() > 1);
        // takeLast() removes the footer, so the next check sees the last line of the page's body.
        QCOMPARE(lines.takeLast(), footer);
        QVERIFY2(!headings.contains(lines.constLast()),
                 qPrintable(u"page %1 ends with %2"_s.arg(page).arg(lines.constLast())));
    }
}

// The page refers to a PNG below its own folder and to an SVG beside it, while the converter
// starts in a third folder. The PNG tells the two bases apart: altrove has no immagini folder, so
// a path taken from the working directory would miss it.
void TestManuale::picturesResolveAgainstTheHtmlFolder()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkpath(u"manuale/immagini"_s));
    QVERIFY(QDir(dir.path()).mkpath(u"icons"_s));
    QVERIFY(QDir(dir.path()).mkpath(u"altrove"_s));
    // Deliberately not square, so the comparison of width and height further down picks out the
    // icon alone.
    QImage picture(120, 80, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QVERIFY(picture.save(dir.filePath(u"manuale/immagini/foto.png"_s)));
    QVERIFY(writeFile(dir.filePath(u"icons/segno.svg"_s),
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\">"
                      "<circle cx=\"12\" cy=\"12\" r=\"10\" fill=\"#c00\"/></svg>"));
    QVERIFY(writeFile(dir.filePath(u"manuale/prova.html"_s),
                      "<html><head><title>Prova</title></head><body><h1>Prova</h1>"
                      "<p><img src=\"immagini/foto.png\" width=\"120\"></p>"
                      "<p><img src=\"../icons/segno.svg\" width=\"24\" height=\"24\"></p>"
                      "</body></html>"));

    // Started elsewhere, with a relative input path.
    const QString out = dir.filePath(u"prova.pdf"_s);
    const Run run = convert(u"../manuale/prova.html"_s, out, dir.filePath(u"altrove"_s));
    QVERIFY2(run.exitCode == 0, qPrintable(run.errors));

    // Each row of the list begins with page, number, type, width and height, hence sections 2, 3
    // and 4 once the blanks are folded. The header rows do not start with "1 ", and a transparency
    // mask is listed with another type, so neither is counted.
    const QStringList list =
        runTool(u"pdfimages"_s, {u"-list"_s, out}).split(u'\n', Qt::SkipEmptyParts);
    QStringList images;
    for (const QString &line : list)
        if (line.simplified().startsWith(u"1 "_s)
            && line.simplified().section(u' ', 2, 2) == u"image"_s)
            images << line.simplified();
    QCOMPARE(images.size(), 2);
    // The vector picture is rasterised finer than its natural 24 pixels, to print sharply.
    bool fine = false;
    // The square picture has to be more than 96 pixels wide, four times its 24.
    for (const QString &line : images) {
        const int width = line.section(u' ', 3, 3).toInt();
        if (width == line.section(u' ', 4, 4).toInt()) // the square one
            fine = width > 24 * 4;
    }
    QVERIFY2(fine, qPrintable(images.join(u'\n')));
    QCOMPARE(plain(pdfText(out)).section(u' ', 0, 0), u"Prova"_s);
}

// Both names are relative to the test's temporary folder. The first row aims at the PDF that
// already exists, the second has a good input but no folder to write into.
void TestManuale::failureLeavesTheTargetAlone_data()
{
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");
    QTest::newRow("missing input") << u"non-c-e.html"_s << u"manuale.pdf"_s;
    QTest::newRow("output folder missing") << u"manuale.html"_s << u"manca/manuale.pdf"_s;
}

void TestManuale::failureLeavesTheTargetAlone()
{
    QFETCH(QString, in);
    QFETCH(QString, out);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QFile::copy(manualHtml, dir.filePath(u"manuale.html"_s)));
    // Only marker bytes, not a working PDF. They are fewer than the 1000 that head() is asked for
    // below, so the whole file is compared.
    const QByteArray previous = "%PDF-1.4 the manual of an earlier build";
    QVERIFY(writeFile(dir.filePath(u"manuale.pdf"_s), previous));

    const Run run = convert(dir.filePath(in), dir.filePath(out));
    QVERIFY(run.exitCode != 0);
    // A run that timed out has an exit code of -1 but no error text, so this check tells it from a
    // reported failure.
    QVERIFY(!run.errors.isEmpty());
    QCOMPARE(head(dir.filePath(u"manuale.pdf"_s), 1000), previous);
    // Just the copied HTML and the old PDF: a partial output left lying in the folder would make
    // three.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot).size(), 2);
}

QTEST_MAIN(TestManuale)
#include "tst_manuale.moc"
