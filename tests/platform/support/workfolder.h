#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// A working folder in a temporary directory, with direct SQL access to the archive in it
// (schedario.mdb), outside the library's classes. What the archive holds is up to whoever
// derives from it.
class WorkFolder
{
public:
    WorkFolder() = default;
    QString path() const { return m_dir.path() + QLatin1Char('/'); }
    QString file(const QString &name) const { return path() + name; }
    QString archive() const;
    QByteArray read(const QString &name) const;
    void write(const QString &name, const QByteArray &bytes) const;
    // Runs SQL on the archive directly, outside the program's classes. An error of the engine
    // fails the running test.
    void sql(const QString &statement, const QString &password = {}) const;
    // On the archive, or on the named file of the folder; empty after an error, which fails
    // the running test.
    QString scalar(const QString &query, const QString &password = {},
                   const QString &name = {}) const;

private:
    QTemporaryDir m_dir;
};
