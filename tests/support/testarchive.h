#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// A working folder in a temporary directory with a fresh archive in it.
class TestFolder
{
public:
    // cards < 0: no archive at all.
    explicit TestFolder(int cards = 20, const QString &password = {});
    QString path() const { return m_dir.path() + QLatin1Char('/'); }
    QString file(const QString &name) const { return path() + name; }
    QString archive() const;
    QByteArray read(const QString &name) const;
    void write(const QString &name, const QByteArray &bytes) const;
    // Runs SQL on the archive directly, outside the program's classes.
    void sql(const QString &statement, const QString &password = {}) const;
    // On the archive, or on the named file of the folder.
    QString scalar(const QString &query, const QString &password = {}, const QString &name = {}) const;

private:
    QTemporaryDir m_dir;
};
